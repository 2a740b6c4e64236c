# The prepare-environment workflow's phases over a machine described step by step.
tv_add_test(prepare_workflow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/prepare_workflow_test.cpp
            LIBS tv_prepare_workflow_core)
# The manifest steps bound to the program's own operations, with the test build's
# manifest key and copy and the other constants of the test build (as objects, so
# that the libraries that use them find them whatever the link order).
if(TV_WINDOWS)
  set(tv_prepare_steps_constants
    $<TARGET_OBJECTS:tv_test_manifest_settings> $<TARGET_OBJECTS:tv_test_download_endpoints>
    $<TARGET_OBJECTS:tv_test_store_installer_pin> $<TARGET_OBJECTS:tv_test_installer_identity>
    $<TARGET_OBJECTS:tv_test_store_repair_limits> ${CMAKE_SOURCE_DIR}/tests/runtime/test_user_environment_key.cpp)
endif()
tv_add_test(prepare_steps_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/prepare_steps_test.cpp
            ${tv_prepare_steps_constants} LIBS tv_prepare_steps tv_test_manifest_settings tv_test_support)
