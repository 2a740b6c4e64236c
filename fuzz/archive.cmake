# Component archives: the entry-name rule and the zip reader (directory and data).
tv_add_fuzz_target(archive_entry_name SOURCES archive_entry_name.cpp LIBS tv_archive_core)
tv_add_fuzz_target(archive_reader SOURCES archive_reader.cpp LIBS tv_archive_core)
