# The tool PATH for Codex's shell and the user's Path (Windows build only; the PATH
# split, join and merge rules are in tv_tool_discovery_core). The user's environment
# key (tv_user_environment_key) is linked by the program; tests link their own.
if(TV_WINDOWS)
  add_library(tv_tool_path STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_path_win32.cpp)
  target_link_libraries(tv_tool_path PUBLIC tv_tool_discovery tv_diagnostics advapi32 user32)

  add_library(tv_user_environment_key STATIC ${CMAKE_CURRENT_LIST_DIR}/user_environment_key.cpp)
  target_link_libraries(tv_user_environment_key PUBLIC tv_defaults)
endif()
