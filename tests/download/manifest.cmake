# The signed resource manifest. The tests sign with a key pair of their own, made
# once per build tree by tools/sign-manifest at configure time, and link their own
# key and built-in copy (tv_test_manifest_settings) in place of the product's.
find_program(TV_PYTHON3_FOR_MANIFEST python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(tv_fixture ${CMAKE_CURRENT_BINARY_DIR}/manifest-fixture)
file(MAKE_DIRECTORY ${tv_fixture}/files)
set(tv_sign_manifest ${TV_PYTHON3_FOR_MANIFEST} ${CMAKE_SOURCE_DIR}/tools/sign-manifest)
if(NOT EXISTS ${tv_fixture}/test-key.pem)
  execute_process(COMMAND ${tv_sign_manifest} new-key ${tv_fixture}/test-key.pem
                  OUTPUT_FILE ${tv_fixture}/public-key.txt RESULT_VARIABLE tv_result)
  if(NOT tv_result EQUAL 0)
    message(FATAL_ERROR "Could not make the test manifest key")
  endif()
endif()
execute_process(COMMAND ${tv_sign_manifest} seed ${tv_fixture}/test-key.pem
                OUTPUT_VARIABLE tv_test_seed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${tv_fixture}/public-key.txt tv_test_key LIMIT_COUNT 1)

# Two small component files and their table; the signed copy pins them.
file(WRITE ${tv_fixture}/files/git-2.0.0-windows-x86_64.zip "git component of the tests\n")
file(WRITE ${tv_fixture}/files/rg-1.0.0-windows-x86_64.zip "rg component of the tests\n")
file(WRITE ${tv_fixture}/table.json [=[
[
  {"id": "git", "version": "2.0.0", "platform": "windows", "architecture": "x86_64",
   "url": "https://downloads.test/git-2.0.0-windows-x86_64.zip", "file": "git-2.0.0-windows-x86_64.zip"},
  {"id": "rg", "version": "1.0.0", "platform": "windows", "architecture": "x86_64",
   "url": "https://downloads.test/rg-1.0.0-windows-x86_64.zip", "file": "rg-1.0.0-windows-x86_64.zip",
   "publisher": "CN=Test Publisher"}
]
]=])
execute_process(COMMAND ${tv_sign_manifest} sign ${tv_fixture}/test-key.pem ${tv_fixture}/table.json
                        ${tv_fixture}/files ${tv_fixture}/runtime.signed.json COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sign-manifest)

file(READ ${tv_fixture}/runtime.signed.json tv_copy_hex HEX)
string(REGEX REPLACE "(..)" "'\\\\x\\1'," tv_copy_chars "${tv_copy_hex}")
file(CONFIGURE OUTPUT ${tv_fixture}/test_manifest_fixture.hpp CONTENT [=[
#pragma once
// Made at configure time: the test key pair and the signed copy of the tests.
namespace tv::test::fixture {
inline constexpr char manifest_key_text[] = "@tv_test_key@";
inline constexpr char manifest_seed_hex[] = "@tv_test_seed@";
inline constexpr char manifest_copy[] = {@tv_copy_chars@};
inline constexpr char manifest_files[] = "@tv_fixture@/files";
}  // namespace tv::test::fixture
]=] @ONLY)

add_library(tv_test_manifest_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/test_manifest_settings.cpp)
target_include_directories(tv_test_manifest_settings PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${tv_fixture})
target_link_libraries(tv_test_manifest_settings PUBLIC tv_manifest_core tv_diagnostics_core tv::gcrypt)

tv_add_test(manifest_rules_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/manifest_encoding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_signature_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_verify_test.cpp
  LIBS tv_manifest_core tv_test_manifest_settings tv_test_support)
tv_add_test(manifest_file_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/manifest_file_test.cpp
  LIBS tv_manifest tv_test_manifest_settings tv_test_support)
if(TV_WINDOWS)
  add_dependencies(manifest_file_test file_hold)
endif()

# The product's key and copy themselves.
tv_add_test(built_in_manifest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/built_in_manifest_test.cpp
  LIBS tv_manifest_core tv_manifest_constants)
