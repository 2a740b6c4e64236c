# Component installation: the rules in both builds; the installation under Wine from
# archives that make_tool_archives.py builds around the program double.
tv_add_test(component_install_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_install_rules_test.cpp
            LIBS tv_component_install_core)

if(TV_WINDOWS)
  find_program(TV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(tv_tool_archive_dir ${CMAKE_CURRENT_BINARY_DIR}/tool-archives)
  add_custom_command(
    OUTPUT ${tv_tool_archive_dir}/made
    COMMAND ${TV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/make_tool_archives.py ${tv_tool_archive_dir} $<TARGET_FILE:program_double>
    COMMAND ${CMAKE_COMMAND} -E touch ${tv_tool_archive_dir}/made
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_tool_archives.py program_double
    COMMENT "Writing the tool archives of the managed-tool tests")
  add_custom_target(tv_tool_archives DEPENDS ${tv_tool_archive_dir}/made)
endif()

tv_add_test(component_install_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_install_test.cpp
            LIBS tv_component_install tv_test_support)
if(TV_WINDOWS)
  target_compile_definitions(component_install_test PRIVATE TV_TOOL_ARCHIVES="${tv_tool_archive_dir}")
  add_dependencies(component_install_test tv_tool_archives)
endif()
