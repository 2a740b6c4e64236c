# Managed tools: the tool record and history readers and the PATH list rule.
tv_add_fuzz_target(tool_records SOURCES tool_records.cpp LIBS tv_tool_discovery_core)
