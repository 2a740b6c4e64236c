# Component archives: our zip reader over zlib's raw inflate and the rules of what
# an archive may hold (tv_archive_core, both builds), and the extraction into a
# new directory (tv_archive, Windows build only).
add_library(tv_archive_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/archive_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_rules.cpp)
target_link_libraries(tv_archive_core PUBLIC tv_defaults tv_diagnostics_core PRIVATE tv::zlib)

if(TV_WINDOWS)
  add_library(tv_archive STATIC ${CMAKE_CURRENT_LIST_DIR}/archive_extract_win32.cpp)
  target_link_libraries(tv_archive PUBLIC tv_archive_core tv_download_files tv_diagnostics tv::bcrypt)
endif()
