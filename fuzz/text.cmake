# Text primitives shared by every parser: UTF-8/UTF-16 and base64.
tv_add_fuzz_target(utf_text SOURCES utf_text.cpp LIBS tv_diagnostics_core)
tv_add_fuzz_target(base64 SOURCES base64.cpp LIBS tv_diagnostics_core)
