# Test infrastructure: GoogleTest executables registered with CTest; in the Windows
# build each runs under Wine in a private prefix inside the build tree.
include(GoogleTest)

if(TV_WINDOWS)
  set(TV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(TV_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
  configure_file(${CMAKE_SOURCE_DIR}/tools/wine-run.in ${TV_WINE_RUN} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TV_WINE_RUN} --captured)
  # A fresh prefix takes seconds and hundreds of megabytes: make it once, here,
  # rather than in the first test.
  if(NOT EXISTS ${TV_WINEPREFIX}/drive_c/windows/system32)
    message(STATUS "Creating the Wine prefix for the tests in ${TV_WINEPREFIX}")
    execute_process(COMMAND ${TV_WINE_RUN} --boot-only RESULT_VARIABLE tv_boot_result)
    if(NOT tv_boot_result EQUAL 0)
      message(FATAL_ERROR "Could not create the Wine prefix ${TV_WINEPREFIX}")
    endif()
  endif()

  # Test PKI: a certificate authority that only the test prefix trusts, and a
  # server certificate for DNS:localhost signed by it.
  set(TV_TEST_PKI ${CMAKE_BINARY_DIR}/test-pki)
  if(NOT EXISTS ${TV_TEST_PKI}/localhost.pem)
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/make-test-pki ${TV_TEST_PKI}
                    RESULT_VARIABLE tv_pki_result)
    if(NOT tv_pki_result EQUAL 0)
      message(FATAL_ERROR "Could not create the test certificates")
    endif()
  endif()
endif()

# Every test program's main: GoogleTest's, plus the exit code left for wine-run
# (tests/support/exit_code_record.hpp).
add_library(tv_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(tv_test_main PRIVATE GTest::gmock tv_defaults)
add_library(tv_gtest_main INTERFACE)
target_sources(tv_gtest_main INTERFACE $<TARGET_OBJECTS:tv_test_main>)
target_link_libraries(tv_gtest_main INTERFACE GTest::gmock tv_defaults)

# tv_add_test(<name> SOURCES ... [LIBS ...] [WINDOWS_ONLY] [RUN_SERIAL] [LABELS ...]
#             [RESOURCE_LOCK ...])
#   A GoogleTest executable whose cases become CTest tests. WINDOWS_ONLY tests (those
#   that call Win32) are skipped in the host build. RESOURCE_LOCK names what its cases
#   use one at a time with other tests, such as the Wine prefix's one desktop.
function(tv_add_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;RUN_SERIAL" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(T_WINDOWS_ONLY AND NOT TV_WINDOWS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tv_gtest_main)
  set(props)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(TV_WINDOWS)
    list(APPEND props FIXTURES_REQUIRED wineprefix)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props})
endfunction()
