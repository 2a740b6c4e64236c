# The tool table: ids, stages, texts and the manifest rule (tv_tool_table_core, both
# builds); the progress report, which logs (tv_tool_table, Windows build only).
add_library(tv_tool_table_core STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_table.cpp)
target_link_libraries(tv_tool_table_core PUBLIC tv_defaults tv_manifest_core)

if(TV_WINDOWS)
  add_library(tv_tool_table STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_progress.cpp)
  target_link_libraries(tv_tool_table PUBLIC tv_tool_table_core tv_diagnostics)
endif()
