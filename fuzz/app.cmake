# The application's guards and start-up answers: window origins and the WebView2
# check's output.
tv_add_fuzz_target(window_origin SOURCES window_origin.cpp LIBS tv_app_core)
tv_add_fuzz_target(webview_check SOURCES webview_check.cpp LIBS tv_app_core)
# The file dialog's answer given as a URL.
tv_add_fuzz_target(file_url SOURCES file_url.cpp LIBS tv_app_file_url)
