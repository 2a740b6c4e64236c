# Probe rules and PATH lists in both builds; the hermetic runner, probes, discovery
# and the component scan with tool programs made from the program double.
tv_add_test(tool_probe_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_probe_rules_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/path_list_test.cpp LIBS tv_tool_discovery_core tv_tool_status_core)
tv_add_test(tool_discovery_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_discovery_test.cpp
            LIBS tv_tool_discovery tv_test_support)
