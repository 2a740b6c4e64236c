# The signed manifest, canonical base64 and the Content-Range rules of downloads.
tv_add_fuzz_target(manifest SOURCES manifest.cpp LIBS tv_manifest_core tv_manifest_constants)
tv_add_fuzz_target(canonical_base64 SOURCES canonical_base64.cpp LIBS tv_manifest_core tv_diagnostics_core)
tv_add_fuzz_target(content_range SOURCES content_range.cpp LIBS tv_download_files_core tv_mirror_records_core)
