# Process identity, the system-process runner and version coordination.
tv_add_test(diagnostics_platform_rules_test
  SOURCES version_record_test.cpp system_process_text_test.cpp
  LIBS tv_diagnostics_core)
tv_add_test(process_identity_test WINDOWS_ONLY SOURCES process_identity_test.cpp LIBS tv_diagnostics tv_test_support)
