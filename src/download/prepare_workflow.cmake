# The prepare-environment workflow: its phases over the steps the application binds
# (tv_prepare_workflow_core, both builds).
add_library(tv_prepare_workflow_core STATIC ${CMAKE_CURRENT_LIST_DIR}/prepare_workflow.cpp)
target_link_libraries(tv_prepare_workflow_core PUBLIC tv_defaults tv_manifest_core tv_store_inspection_core)

# The steps bound to the program's own operations (Windows build only). The
# manifest's key and built-in copy come from whoever links it (the program links
# the product's, a test build its own).
if(TV_WINDOWS)
  add_library(tv_prepare_steps STATIC ${CMAKE_CURRENT_LIST_DIR}/prepare_steps_win32.cpp)
  target_link_libraries(tv_prepare_steps PUBLIC tv_prepare_workflow_core tv_diagnostics tv_store_inspection
    tv_store_installer tv_manifest tv_delivered_staging tv_tool_preparation tv_tool_records tv_tool_path
    tv_mirror_download tv_mirror_records tv_offline_package)
endif()
