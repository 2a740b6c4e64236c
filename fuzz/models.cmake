# The relay's model list and the HTTP response heads it arrives with.
tv_add_fuzz_target(model_list SOURCES model_list.cpp LIBS tv_models_core tv_relay_endpoints)
tv_add_fuzz_target(response_headers SOURCES response_headers.cpp LIBS tv_http_core)
