# Microsoft Store inspection: the Facts reader, health rule, status sentences and
# diagnostics record in tv_store_inspection_core (both builds); the PowerShell
# inspection in tv_store_inspection.
add_library(tv_store_inspection_core STATIC ${CMAKE_CURRENT_LIST_DIR}/store_facts.cpp)
target_link_libraries(tv_store_inspection_core PUBLIC tv_defaults tv_package_lookup_core tv::json)

if(TV_WINDOWS)
  add_library(tv_store_inspection STATIC ${CMAKE_CURRENT_LIST_DIR}/store_inspection_win32.cpp)
  target_link_libraries(tv_store_inspection PUBLIC tv_store_inspection_core tv_diagnostics)
endif()
