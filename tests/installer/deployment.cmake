tv_add_test(deployment_rules_test SOURCES deployment_rules_test.cpp LIBS tv_deployment_core)
tv_add_test(deployment_test WINDOWS_ONLY SOURCES deployment_test.cpp
            LIBS tv_deployment tv_test_installer_identity tv_test_download_endpoints tv_test_support)
