# Staging of delivered tool archives, with manifests signed by the test key.
tv_add_test(delivered_staging_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/delivered_staging_test.cpp
            LIBS tv_delivered_staging tv_test_manifest_settings tv_test_support tv::gcrypt)
