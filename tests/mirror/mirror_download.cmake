# The mirror download against the local HTTPS server, with the mirror's address in
# the test build pointing at it (Windows build).
tv_add_test(mirror_download_test WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirror_download_test.cpp
            LIBS tv_mirror_download tv_test_download_endpoints tv_test_support tv::gcrypt)
if(TV_WINDOWS)
  target_include_directories(mirror_download_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/download)
  add_dependencies(mirror_download_test file_hold)
endif()
