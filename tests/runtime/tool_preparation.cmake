# The tool preparation with archives in the offline cache (no network) and tools
# made from the program double.
tv_add_test(tool_preparation_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_preparation_test.cpp
            LIBS tv_tool_preparation tv_test_support tv::gcrypt)
if(TV_WINDOWS)
  target_compile_definitions(tool_preparation_test PRIVATE TV_TOOL_ARCHIVES="${tv_tool_archive_dir}")
  add_dependencies(tool_preparation_test tv_tool_archives)
endif()
