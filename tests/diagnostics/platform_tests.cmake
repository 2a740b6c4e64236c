# Process identity, the system-process runner and version coordination.
tv_add_test(diagnostics_platform_rules_test
  SOURCES version_record_test.cpp system_process_text_test.cpp
  LIBS tv_diagnostics_core)
tv_add_test(process_identity_test WINDOWS_ONLY SOURCES process_identity_test.cpp LIBS tv_diagnostics tv_test_support)
tv_add_test(system_process_test WINDOWS_ONLY SOURCES system_process_test.cpp LIBS tv_diagnostics tv_test_support)

if(TV_WINDOWS)
  # A second application instance, started by the version-coordination tests.
  add_executable(coordination_instance coordination_instance.cpp)
  target_link_libraries(coordination_instance PRIVATE tv_diagnostics)
  target_link_options(coordination_instance PRIVATE -municode)
endif()
tv_add_test(version_coordination_test WINDOWS_ONLY SOURCES version_coordination_test.cpp
  LIBS tv_diagnostics tv_test_support)
if(TV_WINDOWS)
  add_dependencies(version_coordination_test coordination_instance)
endif()

if(TV_WINDOWS)
  # The test build's points of the system-process runner, compiled into every test
  # program (through tv_gtest_main) in place of the product's
  # tv_system_process_settings; programs the tests start add them themselves.
  add_library(tv_test_system_process_settings OBJECT test_system_process_settings.cpp)
  target_link_libraries(tv_test_system_process_settings PUBLIC tv_defaults)
  target_sources(tv_gtest_main INTERFACE $<TARGET_OBJECTS:tv_test_system_process_settings>)
  target_include_directories(tv_gtest_main INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
