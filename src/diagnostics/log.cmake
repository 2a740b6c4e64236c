# The operation log, the data directory and its managed directories, random
# identifiers and the operation scope.
target_sources(tv_diagnostics_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failure_classification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operation_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_thinning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_stamping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_path.cpp)

if(TV_WINDOWS)
  target_sources(tv_diagnostics PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/file_facts_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_file_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open_relative_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/operation_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/operation_scope_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paths_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/random_id_win32.cpp)
  target_link_libraries(tv_diagnostics PUBLIC ntdll shell32 ole32 uuid)

  # The log lock's point that a test build replaces: the product's, a library of its
  # own after tv_diagnostics on every link line, so that a test program's own object
  # (tests/diagnostics) takes its place.
  add_library(tv_log_lock_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/log_lock_settings.cpp)
  target_link_libraries(tv_log_lock_settings PUBLIC tv_defaults)
  target_link_libraries(tv_diagnostics PUBLIC tv_log_lock_settings)
else()
  # The host build of the tests opens scopes with identifiers from the standard
  # library's random source.
  target_sources(tv_diagnostics_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/operation_scope_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/random_id_host.cpp)
endif()
