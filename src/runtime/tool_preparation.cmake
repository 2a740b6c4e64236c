# The tool preparation under runtime-prepare.lock (Windows build only).
if(TV_WINDOWS)
  add_library(tv_tool_preparation STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_preparation_win32.cpp)
  target_link_libraries(tv_tool_preparation PUBLIC tv_component_install tv_component_download tv_tool_discovery
                        tv_tool_table tv_tool_records tv_download_files tv_atomic tv_diagnostics)
endif()
