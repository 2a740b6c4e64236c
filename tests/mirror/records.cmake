# The package mirror's records and rules in both builds; its files, the reset under
# a lock held by a second process (file_hold of tests/download) and the reporters
# under Wine.
tv_add_test(mirror_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirror_records_test.cpp LIBS tv_mirror_records_core)
tv_add_test(mirror_files_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirror_files_test.cpp
  LIBS tv_mirror_records tv_test_support)
if(TV_WINDOWS)
  target_include_directories(mirror_files_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/download)
  add_dependencies(mirror_files_test file_hold)
endif()
