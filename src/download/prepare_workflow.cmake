# The prepare-environment workflow: its phases over the steps the application binds
# (tv_prepare_workflow_core, both builds).
add_library(tv_prepare_workflow_core STATIC ${CMAKE_CURRENT_LIST_DIR}/prepare_workflow.cpp)
target_link_libraries(tv_prepare_workflow_core PUBLIC tv_defaults tv_manifest_core tv_store_inspection_core)
