# Offline package verification: the facts reader and version rules in
# tv_offline_package_core (both builds); staging, the signature script and the
# whole validation in tv_offline_package.
add_library(tv_offline_package_core STATIC ${CMAKE_CURRENT_LIST_DIR}/offline_package_rules.cpp)
target_link_libraries(tv_offline_package_core PUBLIC tv_defaults tv_package_lookup_core tv_manifest_core tv::json)

if(TV_WINDOWS)
  add_library(tv_offline_package STATIC
    ${CMAKE_CURRENT_LIST_DIR}/offline_copy_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/offline_validation_win32.cpp)
  # The mirror address comes from tv_download_endpoints, which programs link (a
  # test build links its replacement).
  target_link_libraries(tv_offline_package PUBLIC tv_offline_package_core tv_mirror_records tv_diagnostics tv::bcrypt)
endif()
