# The user's Path in a registry key of the tests' own (serially: the test cases
# share it and the process PATH rules), and the composed PATH values.
tv_add_test(tool_path_test WINDOWS_ONLY RUN_SERIAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_path_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_user_environment_key.cpp LIBS tv_tool_path tv_test_support)
