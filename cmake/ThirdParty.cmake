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

  # libgcrypt (SHA-256, Ed25519), linked statically as well: the program, which
  # also runs elevated, loads no library from its own folder.
  find_library(TV_GCRYPT_A NAMES libgcrypt.a REQUIRED)
  find_library(TV_GPGERROR_A NAMES libgpg-error.a REQUIRED)
  find_path(TV_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  add_library(tv_gcrypt INTERFACE)
  # libgpg-error's own system libraries (its pkg-config Libs.private) come after it.
  target_link_libraries(tv_gcrypt INTERFACE ${TV_GCRYPT_A} ${TV_GPGERROR_A} ws2_32)
  target_include_directories(tv_gcrypt SYSTEM INTERFACE ${TV_GCRYPT_INCLUDE})
  add_library(tv::gcrypt ALIAS tv_gcrypt)

  # The system libraries that are no KnownDLLs, loaded late from the system directory.
  include(${CMAKE_CURRENT_LIST_DIR}/DelayLoadedSystemLibraries.cmake)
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
