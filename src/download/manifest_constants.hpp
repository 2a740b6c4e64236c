#pragma once
// The product's manifest constants: the Ed25519 verification key (44 characters of
// standard base64) and the built-in signed copy (one line ending in a line feed).
// Defined in a library of their own; a test build links its own pair instead.
#include <string_view>

namespace tv::download {

[[nodiscard]] std::string_view manifest_public_key_text();
[[nodiscard]] std::string_view built_in_manifest_copy();

}  // namespace tv::download
