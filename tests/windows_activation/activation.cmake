if(TV_WINDOWS)
  # The test build's activation manager in place of tv_activation_manager.
  add_library(tv_test_activation_manager STATIC test_activation_manager.cpp)
  target_include_directories(tv_test_activation_manager PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tv_test_activation_manager PUBLIC tv_defaults ole32)

  # A local COM server standing in for Windows' activation manager in the test prefix.
  add_executable(activation_manager_server activation_manager_server.cpp)
  target_link_libraries(activation_manager_server PRIVATE tv_defaults tv::json ole32 uuid)
  target_link_options(activation_manager_server PRIVATE -municode)
endif()

tv_add_test(activation_rules_test SOURCES activation_rules_test.cpp LIBS tv_activation_core)
tv_add_test(activation_launch_test WINDOWS_ONLY SOURCES launch_test.cpp
            LIBS tv_activation tv_test_activation_manager tv_test_support)
tv_add_test(activation_running_check_test WINDOWS_ONLY SOURCES running_check_test.cpp
            LIBS tv_activation tv_activation_manager tv_test_support)
