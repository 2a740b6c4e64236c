#pragma once
// The manifest key and built-in copy of the test build, and signing with the test
// key, so that tests can make any manifest they need.
#include <string>
#include <string_view>

#include "download/manifest.hpp"

namespace tv::test {

// The copy made at configure time (pins the two files in manifest_files_folder()).
[[nodiscard]] std::string_view test_manifest_copy();
[[nodiscard]] std::string manifest_files_folder();

// Replace the key text or the built-in copy until reset.
void set_manifest_key_text(std::string text);
void set_built_in_manifest_copy(std::string copy);
void reset_manifest_settings();

// The raw 64-byte Ed25519 signature of `message` with the test key.
[[nodiscard]] std::string sign_with_test_key(std::string_view message);
// The test key's public half.
[[nodiscard]] download::ManifestPublicKey test_public_key();
// A one-line envelope of `payload` signed with the test key.
[[nodiscard]] std::string signed_envelope(std::string_view payload);

}  // namespace tv::test
