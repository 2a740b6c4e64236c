# Operation log, data directory, managed directories and path checks.

# Pure logic: both builds.
tv_add_test(log_format_test SOURCES event_format_test.cpp LIBS tv_diagnostics_core)
tv_add_test(log_rules_test SOURCES log_rules_test.cpp windows_path_test.cpp LIBS tv_diagnostics_core)
if(TV_WINDOWS)
  tv_add_test(operation_scope_test SOURCES operation_scope_test.cpp LIBS tv_diagnostics)
else()
  tv_add_test(operation_scope_test SOURCES operation_scope_test.cpp LIBS tv_diagnostics_core)
endif()

# Windows only: the disk, the log files and the process-wide log context.
tv_add_test(paths_test SOURCES paths_test.cpp LIBS tv_diagnostics tv_test_support WINDOWS_ONLY)
tv_add_test(log_file_test SOURCES log_file_test.cpp test_log_lock_settings.cpp LIBS tv_diagnostics tv_test_support
            WINDOWS_ONLY)
tv_add_test(log_context_test SOURCES log_context_test.cpp LIBS tv_diagnostics tv_test_support WINDOWS_ONLY)
tv_add_test(operation_log_test SOURCES operation_log_test.cpp LIBS tv_diagnostics tv_test_support WINDOWS_ONLY)
tv_add_test(log_cross_process_test SOURCES log_cross_process_test.cpp LIBS tv_diagnostics tv_test_support WINDOWS_ONLY)

# The program of bench/log-appends, built only when the script asks for it.
if(TV_WINDOWS)
  add_executable(log_append_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/log_append_bench.cpp)
  target_link_libraries(log_append_bench PRIVATE tv_diagnostics)
  target_link_options(log_append_bench PRIVATE -municode)
endif()
