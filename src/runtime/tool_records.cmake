# Tool records: the tool record and version history formats and the pure path rules
# (tv_tool_records_core, both builds); the managed-path test and the record loading
# on the file system (tv_tool_records, Windows build only).
add_library(tv_tool_records_core STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_records.cpp)
target_link_libraries(tv_tool_records_core PUBLIC tv_defaults tv::json tv_diagnostics_core)

if(TV_WINDOWS)
  add_library(tv_tool_records STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_records_win32.cpp)
  target_link_libraries(tv_tool_records PUBLIC tv_tool_records_core tv_diagnostics)
endif()
