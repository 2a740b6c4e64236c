# The authorization pipe between the application and its elevated worker: the
# records each side reads from the other.
tv_add_fuzz_target(pipe_records SOURCES pipe_records.cpp LIBS tv_installation_core)
