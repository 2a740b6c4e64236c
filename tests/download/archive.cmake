# Component archives: the zip reader and the archive rules in both builds, the
# extraction under Wine. The archives come from make_archives.py at build time.
find_program(TV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(tv_archive_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/archives)
add_custom_command(
  OUTPUT ${tv_archive_fixture_dir}/made
  COMMAND ${TV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/make_archives.py ${tv_archive_fixture_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${tv_archive_fixture_dir}/made
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_archives.py
  COMMENT "Writing the archive test fixtures")
add_custom_target(tv_archive_fixtures DEPENDS ${tv_archive_fixture_dir}/made)

tv_add_test(archive_core_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_rules_test.cpp
  LIBS tv_archive_core tv::json)
target_compile_definitions(archive_core_test PRIVATE TV_ARCHIVE_FIXTURES="${tv_archive_fixture_dir}")
add_dependencies(archive_core_test tv_archive_fixtures)

tv_add_test(archive_extract_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_extract_test.cpp
            LIBS tv_archive tv_test_support)
if(TV_WINDOWS)
  target_compile_definitions(archive_extract_test PRIVATE TV_ARCHIVE_FIXTURES="${tv_archive_fixture_dir}")
  add_dependencies(archive_extract_test tv_archive_fixtures)
endif()

# The program of bench/archive-extract, built only when the script asks for it.
if(TV_WINDOWS)
  add_executable(archive_extract_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/archive_extract_bench.cpp)
  target_link_libraries(archive_extract_bench PRIVATE tv_archive)
  target_link_options(archive_extract_bench PRIVATE -municode)
endif()
