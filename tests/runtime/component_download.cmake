# The component download: the checks of a manifest entry (both builds) and the
# download against the local HTTPS server (Windows build).
tv_add_test(component_download_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_download_rules_test.cpp
            LIBS tv_component_download_core)
tv_add_test(component_download_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_download_test.cpp
            LIBS tv_component_download tv_test_support tv::gcrypt)
