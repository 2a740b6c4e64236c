#pragma once
// SHA-256 and strict Ed25519 verification over libgcrypt.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "download/ed25519_rules.hpp"

namespace tv::download {

// Readies libgcrypt once per process; safe from any thread.
void ensure_crypto_library();

// A running SHA-256 digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; call once.
  [[nodiscard]] std::string hex_digest();

 private:
  void* handle_ = nullptr;
};

// The 32 bytes decode to a point of the curve: a canonical y for which an x exists,
// and no negative sign on x = 0.
[[nodiscard]] bool is_ed25519_point(const Ed25519Bytes& encoding);

// RFC 8032 verification that also refuses a small-order or non-canonical key, a
// small-order or non-canonical R and an S not below the group order.
[[nodiscard]] bool verify_ed25519_strict(const Ed25519Bytes& public_key, std::string_view message,
                                         std::span<const std::uint8_t, 64> signature);

}  // namespace tv::download
