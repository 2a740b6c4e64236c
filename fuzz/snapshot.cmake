# The diagnostics export's log lines, access-list output and shell paths.
tv_add_fuzz_target(diagnostics_log SOURCES diagnostics_log.cpp LIBS tv_diagnostics_core)
