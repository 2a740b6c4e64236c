# Activation of the official app and its running check: pure texts and readers in
# tv_activation_core (both builds); the Win32 side in tv_activation.
#
# The activation thread reaches COM through tv_activation_manager, which the
# program links; a test build links its own definitions in its place.
add_library(tv_activation_core STATIC ${CMAKE_CURRENT_LIST_DIR}/activation_rules.cpp)
target_link_libraries(tv_activation_core PUBLIC tv_defaults tv_diagnostics_core tv_package_lookup_core tv::json)

if(TV_WINDOWS)
  add_library(tv_activation STATIC
    ${CMAKE_CURRENT_LIST_DIR}/activation_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/running_check_win32.cpp)
  target_link_libraries(tv_activation PUBLIC tv_activation_core tv_package_lookup tv_diagnostics ole32)

  add_library(tv_activation_manager STATIC ${CMAKE_CURRENT_LIST_DIR}/activation_manager_win32.cpp)
  target_link_libraries(tv_activation_manager PUBLIC tv_defaults ole32)
endif()
