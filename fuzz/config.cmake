# The Codex connection files: config.toml and auth.json as found in the user's
# folder, the files a save renders, and the choice of the Codex home.
tv_add_fuzz_target(config_toml SOURCES config_toml.cpp LIBS tv_config_core tv_relay_endpoints)
tv_add_fuzz_target(auth_json SOURCES auth_json.cpp LIBS tv_config_core tv_relay_endpoints)
tv_add_fuzz_target(rendered_config SOURCES rendered_config.cpp LIBS tv_config_core tv_relay_endpoints)
tv_add_fuzz_target(codex_home SOURCES codex_home.cpp LIBS tv_config_core tv_relay_endpoints)
