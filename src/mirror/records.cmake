# The package mirror's records and rules (tv_mirror_records_core, both builds) and
# its files in `installers` (tv_mirror_records, Windows build only).
add_library(tv_mirror_records_core STATIC ${CMAKE_CURRENT_LIST_DIR}/records.cpp)
target_link_libraries(tv_mirror_records_core PUBLIC tv_defaults tv::json tv_manifest_core tv_download_files_core)

if(TV_WINDOWS)
  add_library(tv_mirror_records STATIC
    ${CMAKE_CURRENT_LIST_DIR}/mirror_files_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mirror_reporters.cpp)
  target_link_libraries(tv_mirror_records PUBLIC tv_mirror_records_core tv_download_files tv_atomic tv_diagnostics)
endif()
