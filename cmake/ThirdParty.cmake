# Libraries from Debian packages, wired in as imported targets.
#
# Header-only libraries live in the Linux /usr/include. The cross compiler must
# never see that folder as a whole (it would pick up Linux system headers), so
# only the wanted folders are exposed through a folder of symbolic links.
set(TV_HEADER_LINKS ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${TV_HEADER_LINKS})
file(CREATE_LINK /usr/include/nlohmann ${TV_HEADER_LINKS}/nlohmann SYMBOLIC)
# toml++: a mended copy in its own folder, TV_TOML_INCLUDE (cmake/TomlFixes.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/TomlFixes.cmake)
file(MAKE_DIRECTORY ${TV_HEADER_LINKS}/boost-only)
file(CREATE_LINK /usr/include/boost ${TV_HEADER_LINKS}/boost-only/boost SYMBOLIC)

# nlohmann/json: header-only.
add_library(tv_json INTERFACE)
target_include_directories(tv_json SYSTEM INTERFACE ${TV_HEADER_LINKS})
add_library(tv::json ALIAS tv_json)

# toml++: its implementation is compiled once, in this small library.
add_library(tv_toml STATIC ${CMAKE_SOURCE_DIR}/cmake/toml_implementation.cpp)
target_include_directories(tv_toml SYSTEM PUBLIC ${TV_TOML_INCLUDE})
target_compile_definitions(tv_toml PUBLIC TOML_HEADER_ONLY=0 TOML_EXCEPTIONS=0)
target_compile_features(tv_toml PUBLIC cxx_std_23)
add_library(tv::toml ALIAS tv_toml)

# Boost (Beast/Asio), header-only; only the loopback host uses it.
add_library(tv_boost INTERFACE)
target_include_directories(tv_boost SYSTEM INTERFACE ${TV_HEADER_LINKS}/boost-only)
add_library(tv::boost ALIAS tv_boost)

if(TV_WINDOWS)
  # zlib (raw inflate), linked statically from the mingw sysroot.
  find_library(TV_ZLIB_A NAMES libz.a REQUIRED)
  find_path(TV_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(tv_zlib INTERFACE)
  target_link_libraries(tv_zlib INTERFACE ${TV_ZLIB_A})
  target_include_directories(tv_zlib SYSTEM INTERFACE ${TV_ZLIB_INCLUDE})
  add_library(tv::zlib ALIAS tv_zlib)

  # libgcrypt (SHA-256, Ed25519), linked as DLLs that are copied beside each executable.
  find_library(TV_GCRYPT_IMPLIB NAMES libgcrypt.dll.a REQUIRED)
  find_library(TV_GPGERROR_IMPLIB NAMES libgpg-error.dll.a REQUIRED)
  find_path(TV_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  find_file(TV_GCRYPT_DLL libgcrypt-20.dll PATHS /usr/${TV_MINGW_TRIPLE}/bin NO_DEFAULT_PATH REQUIRED)
  find_file(TV_GPGERROR_DLL libgpg-error-0.dll PATHS /usr/${TV_MINGW_TRIPLE}/bin NO_DEFAULT_PATH REQUIRED)
  add_library(tv_gcrypt INTERFACE)
  target_link_libraries(tv_gcrypt INTERFACE ${TV_GCRYPT_IMPLIB} ${TV_GPGERROR_IMPLIB})
  target_include_directories(tv_gcrypt SYSTEM INTERFACE ${TV_GCRYPT_INCLUDE})
  add_library(tv::gcrypt ALIAS tv_gcrypt)
  set(TV_RUNTIME_DLLS ${TV_GCRYPT_DLL} ${TV_GPGERROR_DLL})
  foreach(dll ${TV_RUNTIME_DLLS})
    file(COPY ${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endforeach()
else()
  # zlib in the host build too (pure code such as the asset table inflates with it).
  find_package(ZLIB REQUIRED)
  add_library(tv_zlib INTERFACE)
  target_link_libraries(tv_zlib INTERFACE ZLIB::ZLIB)
  add_library(tv::zlib ALIAS tv_zlib)

  # libgcrypt in the host build too (digests and signatures of pure code).
  find_library(TV_GCRYPT_LIB NAMES gcrypt REQUIRED)
  find_library(TV_GPGERROR_LIB NAMES gpg-error REQUIRED)
  add_library(tv_gcrypt INTERFACE)
  target_link_libraries(tv_gcrypt INTERFACE ${TV_GCRYPT_LIB} ${TV_GPGERROR_LIB})
  add_library(tv::gcrypt ALIAS tv_gcrypt)
endif()

# GoogleTest, built with the active compiler from Debian's sources.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
