# The Store installer's address and redirect rule (both builds) and its acquisition
# against the local HTTPS server and the PowerShell double (Windows build).
tv_add_test(store_installer_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_installer_rules_test.cpp
            LIBS tv_store_installer_core tv_test_download_endpoints)

if(TV_WINDOWS)
  add_library(tv_test_store_installer_pin STATIC ${CMAKE_CURRENT_LIST_DIR}/test_store_installer_pin.cpp)
  target_include_directories(tv_test_store_installer_pin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tv_test_store_installer_pin PUBLIC tv_defaults)
endif()
tv_add_test(store_installer_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_installer_test.cpp
            LIBS tv_store_installer tv_store_installer_core tv_store_repair tv_test_store_installer_pin tv_test_download_endpoints tv_test_store_repair_limits
                 tv_test_installer_identity tv_test_support tv::gcrypt)
