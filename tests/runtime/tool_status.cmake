# The tool status with managed and system tools made from the program double.
tv_add_test(tool_status_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_status_test.cpp
            LIBS tv_tool_status tv_test_support)
