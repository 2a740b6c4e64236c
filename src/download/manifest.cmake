# The signed resource manifest: base64 and strict JSON readers, download addresses,
# strict Ed25519 and SHA-256 (tv_manifest_core, both builds), the delivered copy's
# file (tv_manifest, Windows build only).
#
# The verification key and the built-in copy are a library of their own
# (tv_manifest_constants); a test build links its own pair in their place. Whoever
# verifies with the built-in key or copy links one of the two.
add_library(tv_manifest_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base64_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strict_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ed25519_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp)
target_link_libraries(tv_manifest_core PUBLIC tv_defaults tv::json tv::gcrypt tv_http_core)

# tv_manifest_constants_library(<name> <key file> <copy file>): a library defining
# the verification key (the first line of <key file>) and the built-in copy (the
# bytes of <copy file>, taken unchanged).
function(tv_manifest_constants_library name key_file copy_file)
  file(STRINGS ${key_file} key_text LIMIT_COUNT 1)
  file(READ ${copy_file} copy_hex HEX)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," copy_chars "${copy_hex}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT [=[
#include "download/manifest_constants.hpp"

namespace tv::download {
namespace {
constexpr char copy_bytes[] = {@copy_chars@};
}  // namespace
std::string_view manifest_public_key_text() { return "@key_text@"; }
std::string_view built_in_manifest_copy() { return {copy_bytes, sizeof copy_bytes}; }
}  // namespace tv::download
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file} ${copy_file})
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PUBLIC tv_defaults)
endfunction()

# The product's key and copy: src/download/manifest-public-key.txt and
# src/download/runtime.signed.json, both made by tools/sign-manifest.
tv_manifest_constants_library(tv_manifest_constants
  ${CMAKE_CURRENT_LIST_DIR}/manifest-public-key.txt ${CMAKE_CURRENT_LIST_DIR}/runtime.signed.json)

if(TV_WINDOWS)
  add_library(tv_manifest STATIC ${CMAKE_CURRENT_LIST_DIR}/manifest_file_win32.cpp)
  target_link_libraries(tv_manifest PUBLIC tv_manifest_core tv_diagnostics)
endif()
