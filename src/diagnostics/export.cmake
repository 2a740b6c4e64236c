# The diagnostics export: the log reading, snapshot values and reveal record in the
# core library; the snapshot, the two writes and the reveal in tv_diagnostics_export.
target_sources(tv_diagnostics_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/diagnostics_document.cpp)

if(TV_WINDOWS)
  add_library(tv_diagnostics_export STATIC
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics_snapshot_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics_export_win32.cpp)
  target_link_libraries(tv_diagnostics_export PUBLIC tv_diagnostics tv_atomic ole32 shell32)
endif()
