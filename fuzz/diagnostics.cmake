# Operation log records, the compatibility record and versions, system-program
# texts and Windows paths.
tv_add_fuzz_target(event_record SOURCES event_record.cpp LIBS tv_diagnostics_core)
tv_add_fuzz_target(compatibility_record SOURCES compatibility_record.cpp LIBS tv_diagnostics_core)
tv_add_fuzz_target(version SOURCES version.cpp LIBS tv_diagnostics_core)
tv_add_fuzz_target(process_text SOURCES process_text.cpp LIBS tv_diagnostics_core)
tv_add_fuzz_target(windows_path SOURCES windows_path.cpp LIBS tv_diagnostics_core)
