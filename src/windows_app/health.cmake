# Package health for the diagnostics: the report's rules in
# tv_package_health_core (both builds), the PowerShell run in tv_package_health.
add_library(tv_package_health_core STATIC ${CMAKE_CURRENT_LIST_DIR}/package_health_rules.cpp)
target_link_libraries(tv_package_health_core PUBLIC tv_defaults tv_package_lookup_core tv::json)

if(TV_WINDOWS)
  add_library(tv_package_health STATIC ${CMAKE_CURRENT_LIST_DIR}/package_health_win32.cpp)
  target_link_libraries(tv_package_health PUBLIC tv_package_health_core tv_diagnostics)
endif()
