# The Store installer's address and redirect rule (both builds) and its acquisition
# against the local HTTPS server and the PowerShell double (Windows build).
tv_add_test(store_installer_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_installer_rules_test.cpp
            LIBS tv_store_installer_core tv_test_download_endpoints)

