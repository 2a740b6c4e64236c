tv_add_test(offline_package_rules_test SOURCES offline_rules_test.cpp LIBS tv_offline_package_core)
tv_add_test(offline_package_test WINDOWS_ONLY SOURCES offline_package_test.cpp
            LIBS tv_offline_package tv_test_download_endpoints tv_test_support tv::gcrypt)
