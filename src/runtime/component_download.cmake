# The component download into the offline component cache: the checks of a manifest
# entry before any file is touched (tv_component_download_core, both builds) and
# the resumable download itself (tv_component_download, Windows build only).
add_library(tv_component_download_core STATIC ${CMAKE_CURRENT_LIST_DIR}/component_download_rules.cpp)
target_link_libraries(tv_component_download_core PUBLIC tv_defaults tv_manifest_core tv_http_core)

if(TV_WINDOWS)
  add_library(tv_component_download STATIC ${CMAKE_CURRENT_LIST_DIR}/component_download_win32.cpp)
  target_link_libraries(tv_component_download PUBLIC
    tv_component_download_core tv_download_files tv_partial_file tv_tool_table tv_http tv_diagnostics)
endif()
