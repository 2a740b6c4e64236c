# Component installation: the name and limit rules (tv_component_install_core, both
# builds) and the installation into a new version directory (tv_component_install,
# Windows build only).
add_library(tv_component_install_core STATIC ${CMAKE_CURRENT_LIST_DIR}/component_install_rules.cpp)
target_link_libraries(tv_component_install_core PUBLIC tv_defaults tv_tool_records_core tv_manifest_core)

if(TV_WINDOWS)
  add_library(tv_component_install STATIC ${CMAKE_CURRENT_LIST_DIR}/component_install_win32.cpp)
  target_link_libraries(tv_component_install PUBLIC tv_component_install_core tv_tool_discovery tv_tool_table
                        tv_archive tv_download_files tv_diagnostics tv::bcrypt)
endif()
