# Checks of downloaded component files: the Content-Range rule (tv_download_files_core,
# both builds), the path check, size and digest verification and the retried rename
# (tv_download_files, Windows build only).
add_library(tv_download_files_core STATIC ${CMAKE_CURRENT_LIST_DIR}/content_range.cpp)
target_link_libraries(tv_download_files_core PUBLIC tv_defaults)

if(TV_WINDOWS)
  add_library(tv_download_files STATIC
    ${CMAKE_CURRENT_LIST_DIR}/file_hash_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_files_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lock_file_win32.cpp)
  target_link_libraries(tv_download_files PUBLIC tv_download_files_core tv_manifest_core tv_diagnostics)
endif()
