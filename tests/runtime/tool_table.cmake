# The tool table in both builds; its progress report (log and event) under Wine.
tv_add_test(tool_table_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_table_test.cpp LIBS tv_tool_table_core)
tv_add_test(tool_progress_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_progress_test.cpp
  LIBS tv_tool_table tv_test_support)
