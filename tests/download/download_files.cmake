# Checks of downloaded files: the Content-Range rule in both builds; path checks,
# verification and the retried rename under Wine, with a second process holding files.
tv_add_test(content_range_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_range_test.cpp LIBS tv_download_files_core)

if(TV_WINDOWS)
  add_executable(file_hold ${CMAKE_CURRENT_LIST_DIR}/file_hold.cpp)
  target_link_libraries(file_hold PRIVATE tv_defaults)
  target_link_options(file_hold PRIVATE -municode)
endif()
tv_add_test(download_files_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_files_test.cpp
  LIBS tv_download_files tv_test_support)
if(TV_WINDOWS)
  add_dependencies(download_files_test file_hold)
endif()

# The program of bench/verify-sha256, built only when the script asks for it.
if(TV_WINDOWS)
  add_executable(verify_file_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/verify_file_bench.cpp)
  target_link_libraries(verify_file_bench PRIVATE tv_download_files)
  target_link_options(verify_file_bench PRIVATE -municode)
endif()
