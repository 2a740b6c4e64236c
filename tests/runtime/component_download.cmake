# The component download: the checks of a manifest entry (both builds) and the
# download against the local HTTPS server (Windows build).
tv_add_test(component_download_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_download_rules_test.cpp
            LIBS tv_component_download_core)
tv_add_test(component_download_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_download_test.cpp
            LIBS tv_component_download tv_test_support tv::gcrypt)
if(TV_WINDOWS)
  target_include_directories(component_download_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/download)
  add_dependencies(component_download_test file_hold)
endif()

# The programs of bench/component-download (built on demand, never by default): ours
# and its reference, a plain synchronous WinHTTP read loop.
if(TV_WINDOWS)
  add_executable(component_download_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/component_download_bench.cpp)
  target_link_libraries(component_download_bench PRIVATE tv_component_download psapi)
  target_link_options(component_download_bench PRIVATE -municode)
  add_executable(plain_winhttp_download EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/plain_winhttp_download.cpp)
  target_link_libraries(plain_winhttp_download PRIVATE tv_defaults winhttp)
  target_link_options(plain_winhttp_download PRIVATE -municode)
endif()
