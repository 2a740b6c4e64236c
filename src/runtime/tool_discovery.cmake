# Tool discovery and probes: version rules, the Python marker and the hermetic
# environment (tv_tool_discovery_core, both builds); the runner, probes, discovery
# and the component scan (tv_tool_discovery, Windows build only).
add_library(tv_tool_discovery_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tool_probe_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_list.cpp)
target_link_libraries(tv_tool_discovery_core PUBLIC tv_defaults tv::json tv_tool_records_core tv_diagnostics_core)

if(TV_WINDOWS)
  add_library(tv_tool_discovery STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tool_runner_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_discovery_win32.cpp)
  target_link_libraries(tv_tool_discovery PUBLIC tv_tool_discovery_core tv_tool_records tv_diagnostics tv::bcrypt)
endif()
