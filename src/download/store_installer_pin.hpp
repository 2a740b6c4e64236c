#pragma once
// The SHA-256 that a Microsoft Store installer must have: the digest the built-in
// resource manifest records for its component `store-installer`, in lower case.
// None while the built-in copy pins no such component; the Store installer is then
// neither downloaded nor staged.
//
// The product's definition reads the built-in manifest (library
// tv_store_installer_pin); a test build links its own pin instead.
#include <optional>
#include <string>

namespace tv::download {

[[nodiscard]] std::optional<std::string> pinned_store_installer_digest();

}  // namespace tv::download
