if(TV_WINDOWS)
  # The test build's identity in place of tv_installer_identity.
  add_library(tv_test_installer_identity STATIC test_installer_identity.cpp)
  target_include_directories(tv_test_installer_identity PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tv_test_installer_identity PUBLIC tv_defaults tv_diagnostics)
endif()
