# The shell: command calls and their arguments, and the loopback host's reading of
# raw requests with its rules.
tv_add_fuzz_target(pending_call SOURCES pending_call.cpp LIBS tv_shell_core)
tv_add_fuzz_target(loopback_request SOURCES loopback_request.cpp LIBS tv_shell_core tv::boost)
