#include "download/store_installer_pin.hpp"

#include <algorithm>

#include "download/manifest.hpp"
#include "download/manifest_constants.hpp"

namespace tv::download {

std::optional<std::string> pinned_store_installer_digest() {
  // The built-in copy verified as the workflow verifies it: against itself and the
  // built-in key. A copy that does not verify pins nothing.
  const auto key = load_manifest_public_key();
  if (!key) return std::nullopt;
  const auto manifest = verify_manifest_bytes(built_in_manifest_copy(), built_in_manifest_copy(), *key);
  if (!manifest) return std::nullopt;
  const auto entry = std::find_if(manifest->components.begin(), manifest->components.end(),
                                  [](const Component& component) { return component.id == "store-installer"; });
  if (entry == manifest->components.end()) return std::nullopt;
  std::string digest = entry->sha256;
  std::transform(digest.begin(), digest.end(), digest.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
  return digest;
}

}  // namespace tv::download
