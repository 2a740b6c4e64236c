# Tool records and their path rules; the pure rules in both builds, the file-system
# checks under Wine.
tv_add_test(tool_records_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_records_rules_test.cpp LIBS tv_tool_records_core)
tv_add_test(tool_records_files_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_records_files_test.cpp
            LIBS tv_tool_records tv_test_support)
