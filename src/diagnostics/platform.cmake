# Process identity, the system-process runner and version coordination: pure rules
# in the core library, Win32 calls in the Windows one.
target_sources(tv_diagnostics_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_process_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_coordination_record.cpp)

if(TV_WINDOWS)
  target_sources(tv_diagnostics PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/process_identity_win32.cpp)
  target_link_libraries(tv_diagnostics PUBLIC advapi32)
endif()
