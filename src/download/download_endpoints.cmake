# The maker's web site and the Codex package mirror. Programs link
# tv_download_endpoints; a test build links a replacement of it instead.
add_library(tv_download_endpoints STATIC ${CMAKE_CURRENT_LIST_DIR}/download_endpoints.cpp)
target_link_libraries(tv_download_endpoints PUBLIC tv_defaults)
