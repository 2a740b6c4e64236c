# Operation log, data directory, managed directories and path checks.

# Pure logic: both builds.
tv_add_test(log_format_test SOURCES event_format_test.cpp LIBS tv_diagnostics_core)
tv_add_test(log_rules_test SOURCES log_rules_test.cpp windows_path_test.cpp LIBS tv_diagnostics_core)
if(TV_WINDOWS)
  tv_add_test(operation_scope_test SOURCES operation_scope_test.cpp LIBS tv_diagnostics)
else()
  tv_add_test(operation_scope_test SOURCES operation_scope_test.cpp LIBS tv_diagnostics_core)
endif()
