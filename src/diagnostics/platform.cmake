# Process identity, the system-process runner and version coordination: pure rules
# in the core library, Win32 calls in the Windows one.
target_sources(tv_diagnostics_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/elevated_child_environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_process_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_coordination_record.cpp)

if(TV_WINDOWS)
  target_sources(tv_diagnostics PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/child_process_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_identity_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protected_folder_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_process_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/temporary_names_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/version_coordination_win32.cpp)
  # Version coordination writes its record with the atomic write, which in turn
  # uses the I/O error texts of this library.
  target_link_libraries(tv_diagnostics PUBLIC tv_atomic advapi32 tv::bcrypt)

  # The runner's points that a test build replaces: the product's, a library of their
  # own after tv_diagnostics on every link line, so that a test program's own
  # objects (tests/diagnostics) take their place.
  add_library(tv_system_process_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/system_process_settings.cpp)
  target_link_libraries(tv_system_process_settings PUBLIC tv_defaults)
  target_link_libraries(tv_diagnostics PUBLIC tv_system_process_settings)
endif()
