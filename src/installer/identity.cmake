# The identity the installation steps check before they change the machine; a test
# build links its own definition in place of tv_installer_identity.
if(TV_WINDOWS)
  add_library(tv_installer_identity STATIC ${CMAKE_CURRENT_LIST_DIR}/installer_identity_win32.cpp)
  target_link_libraries(tv_installer_identity PUBLIC tv_defaults tv_diagnostics)
endif()
