# URLs and the redirect targets the HTTP client resolves.
tv_add_fuzz_target(redirect_url SOURCES redirect_url.cpp LIBS tv_http_core)
