# The file a download writes, free space and the final rename (Windows build only).
if(TV_WINDOWS)
  add_library(tv_partial_file STATIC ${CMAKE_CURRENT_LIST_DIR}/partial_file_win32.cpp)
  target_link_libraries(tv_partial_file PUBLIC tv_diagnostics)
endif()
