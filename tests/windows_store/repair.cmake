if(TV_WINDOWS)
  # The test build's limits in place of tv_store_repair_limits.
  add_library(tv_test_store_repair_limits STATIC test_store_repair_limits.cpp)
  target_include_directories(tv_test_store_repair_limits PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tv_test_store_repair_limits PUBLIC tv_defaults)
endif()

tv_add_test(store_repair_rules_test SOURCES store_repair_rules_test.cpp LIBS tv_store_repair_core)
tv_add_test(store_repair_test WINDOWS_ONLY SOURCES store_repair_test.cpp
            LIBS tv_store_repair tv_test_store_repair_limits tv_test_installer_identity tv_test_support tv::gcrypt)
