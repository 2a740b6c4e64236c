# The diagnostics export: the log reading, snapshot values and reveal record in the
# core library; the snapshot, the two writes and the reveal in tv_diagnostics_export.
target_sources(tv_diagnostics_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/diagnostics_document.cpp)

if(TV_WINDOWS)
  set(TV_DIAGNOSTICS_EXPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics_snapshot_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics_export_win32.cpp)
  add_library(tv_diagnostics_export STATIC ${TV_DIAGNOSTICS_EXPORT_SOURCES})
  target_link_libraries(tv_diagnostics_export PUBLIC tv_diagnostics tv_atomic ole32 shell32)

  # The test build of the same sources carries the failure-injection seam; the
  # product's has none.
  add_library(tv_diagnostics_export_seamed STATIC ${TV_DIAGNOSTICS_EXPORT_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/export_test_seam.cpp)
  target_compile_definitions(tv_diagnostics_export_seamed PUBLIC TV_DIAGNOSTICS_EXPORT_TEST_SEAM)
  target_link_libraries(tv_diagnostics_export_seamed PUBLIC tv_diagnostics tv_atomic ole32 shell32)
endif()
