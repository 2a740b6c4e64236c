# The test build's web site and mirror addresses (the local test server), linked in
# place of tv_download_endpoints.
add_library(tv_test_download_endpoints STATIC ${CMAKE_CURRENT_LIST_DIR}/test_download_endpoints.cpp)
target_include_directories(tv_test_download_endpoints PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tv_test_download_endpoints PUBLIC tv_defaults)
