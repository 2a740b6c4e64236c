# Microsoft Store repair and silent installation: the readers of the scripts'
# output in tv_store_repair_core (both builds); the Win32 side in tv_store_repair.
#
# The time limits are a library of their own (tv_store_repair_limits), which the
# program links; a test build links its own definition in its place. Programs also
# link tv_installer_identity (src/installer), which tests replace the same way.
add_library(tv_store_repair_core STATIC ${CMAKE_CURRENT_LIST_DIR}/store_repair_rules.cpp)
target_link_libraries(tv_store_repair_core PUBLIC tv_defaults)

if(TV_WINDOWS)
  add_library(tv_store_repair STATIC
    ${CMAKE_CURRENT_LIST_DIR}/protected_installer_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_repair_win32.cpp)
  target_link_libraries(tv_store_repair PUBLIC tv_store_repair_core tv_store_inspection tv_diagnostics tv_download_files advapi32)

  add_library(tv_store_repair_limits STATIC ${CMAKE_CURRENT_LIST_DIR}/store_repair_limits.cpp)
  target_link_libraries(tv_store_repair_limits PUBLIC tv_defaults)
endif()
