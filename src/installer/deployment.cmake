# Official package deployment: the failure classification in
# tv_deployment_core (both builds); the deployment itself in tv_deployment.
# Programs also link tv_installer_identity (a test build links its replacement).
add_library(tv_deployment_core STATIC ${CMAKE_CURRENT_LIST_DIR}/deployment_rules.cpp)
target_link_libraries(tv_deployment_core PUBLIC tv_defaults tv_manifest_core)

if(TV_WINDOWS)
  add_library(tv_deployment STATIC ${CMAKE_CURRENT_LIST_DIR}/deployment_win32.cpp)
  target_link_libraries(tv_deployment PUBLIC tv_deployment_core tv_offline_package tv_package_lookup tv_diagnostics)
endif()
