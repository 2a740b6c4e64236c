# The prepare-environment workflow's phases over a machine described step by step.
tv_add_test(prepare_workflow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/prepare_workflow_test.cpp
            LIBS tv_prepare_workflow_core)
