# Tool status: the status record and the history comparison (tv_tool_status_core,
# both builds); the record files, live probes and the tool-set test (tv_tool_status,
# Windows build only).
add_library(tv_tool_status_core STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_status.cpp)
target_link_libraries(tv_tool_status_core PUBLIC tv_defaults tv::json tv_tool_records_core)

if(TV_WINDOWS)
  add_library(tv_tool_status STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_status_win32.cpp)
  target_link_libraries(tv_tool_status PUBLIC tv_tool_status_core tv_tool_discovery tv_tool_records tv_diagnostics)
endif()
