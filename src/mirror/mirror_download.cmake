# The resumable download of the official Codex package from the package mirror
# (Windows build only). The mirror's address comes from tv_download_endpoints, which
# a test build replaces.
if(TV_WINDOWS)
  add_library(tv_mirror_download STATIC ${CMAKE_CURRENT_LIST_DIR}/mirror_download_win32.cpp)
  target_link_libraries(tv_mirror_download PUBLIC
    tv_mirror_records tv_download_files tv_partial_file tv_http tv_atomic tv_diagnostics)
endif()
