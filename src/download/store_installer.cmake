# The Microsoft Store installer: its one download address and redirect rule
# (tv_store_installer_core, both builds) and the acquisition from Components or the
# web site (tv_store_installer, Windows build only).
#
# The web site's host comes from tv_download_endpoints and the pinned digest from
# tv_store_installer_pin (the built-in manifest's `store-installer`), both linked by
# the program; a test build links its own definitions of both.
add_library(tv_store_installer_core STATIC ${CMAKE_CURRENT_LIST_DIR}/store_installer_rules.cpp)
target_link_libraries(tv_store_installer_core PUBLIC tv_defaults tv_http_core)

add_library(tv_store_installer_pin STATIC ${CMAKE_CURRENT_LIST_DIR}/store_installer_pin.cpp)
target_link_libraries(tv_store_installer_pin PUBLIC tv_manifest_core tv_manifest_constants)

if(TV_WINDOWS)
  add_library(tv_store_installer STATIC ${CMAKE_CURRENT_LIST_DIR}/store_installer_win32.cpp)
  target_link_libraries(tv_store_installer PUBLIC
    tv_store_installer_core tv_partial_file tv_mirror_records tv_store_repair tv_http tv_diagnostics)
endif()
