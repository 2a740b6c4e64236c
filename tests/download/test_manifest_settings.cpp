#include "test_manifest_settings.hpp"

#include <gcrypt.h>

#include <optional>
#include <stdexcept>

#include "diagnostics/base64.hpp"
#include "download/base64_decode.hpp"
#include "download/crypto.hpp"
#include "download/manifest_constants.hpp"
#include "test_manifest_fixture.hpp"

namespace {
std::optional<std::string> key_text;
std::optional<std::string> copy;

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}
}  // namespace

namespace tv::test {

std::string_view test_manifest_copy() { return {fixture::manifest_copy, sizeof fixture::manifest_copy}; }
std::string manifest_files_folder() { return fixture::manifest_files; }
void set_manifest_key_text(std::string text) { key_text = std::move(text); }
void set_built_in_manifest_copy(std::string value) { copy = std::move(value); }
void reset_manifest_settings() {
  key_text.reset();
  copy.reset();
}

download::ManifestPublicKey test_public_key() {
  const auto bytes = download::decode_canonical_base64(fixture::manifest_key_text);
  download::ManifestPublicKey key{};
  if (!bytes || bytes->size() != key.size()) throw std::runtime_error("test key unreadable");
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string sign_with_test_key(std::string_view message) {
  download::ensure_crypto_library();
  const std::string seed = from_hex(fixture::manifest_seed_hex);
  const download::ManifestPublicKey key = test_public_key();
  gcry_sexp_t secret = nullptr;
  gcry_sexp_t data = nullptr;
  gcry_sexp_t signature = nullptr;
  if (gcry_sexp_build(&secret, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32, key.data(),
                      32, seed.data()) ||
      gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                      message.data()) ||
      gcry_pk_sign(&signature, data, secret))
    throw std::runtime_error("test signing failed");
  std::string result;
  for (const char* token : {"r", "s"}) {
    gcry_sexp_t part = gcry_sexp_find_token(signature, token, 0);
    std::size_t length = 0;
    const char* bytes = gcry_sexp_nth_data(part, 1, &length);
    result.append(32 - std::min<std::size_t>(length, 32), '\0');
    result.append(bytes, length);
    gcry_sexp_release(part);
  }
  gcry_sexp_release(secret);
  gcry_sexp_release(data);
  gcry_sexp_release(signature);
  return result;
}

std::string signed_envelope(std::string_view payload) {
  return "{\"payload\":\"" + diagnostics::base64_standard(payload) + "\",\"signature\":\"" +
         diagnostics::base64_standard(sign_with_test_key(payload)) + "\"}\n";
}

}  // namespace tv::test

namespace tv::download {
std::string_view manifest_public_key_text() { return key_text ? std::string_view(*key_text) : tv::test::fixture::manifest_key_text; }
std::string_view built_in_manifest_copy() { return copy ? std::string_view(*copy) : tv::test::test_manifest_copy(); }
}  // namespace tv::download
