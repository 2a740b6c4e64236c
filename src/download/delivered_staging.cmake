# Staging of the tool archives delivered in Components/Resources into the offline
# component cache (Windows build only).
if(TV_WINDOWS)
  add_library(tv_delivered_staging STATIC ${CMAKE_CURRENT_LIST_DIR}/delivered_staging_win32.cpp)
  target_link_libraries(tv_delivered_staging PUBLIC tv_manifest tv_download_files tv_partial_file tv_tool_table_core
                        tv_diagnostics)
endif()
