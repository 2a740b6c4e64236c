# The official package's registration lookup and identity rules: pure rules in
# tv_package_lookup_core (both builds), the PowerShell lookup in tv_package_lookup.
add_library(tv_package_lookup_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/strict_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lowercase_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/official_package_rules.cpp)
target_link_libraries(tv_package_lookup_core PUBLIC tv_defaults tv_diagnostics_core tv::json)

if(TV_WINDOWS)
  add_library(tv_package_lookup STATIC ${CMAKE_CURRENT_LIST_DIR}/official_lookup_win32.cpp)
  target_link_libraries(tv_package_lookup PUBLIC tv_package_lookup_core tv_diagnostics)
endif()
