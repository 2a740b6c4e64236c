#pragma once
// SHA-256 of test content as 64 lower-case hexadecimal digits (libgcrypt), so that
// tests pin digests of the bytes they serve instead of writing digests down.
#include <gcrypt.h>

#include <array>
#include <string>
#include <string_view>

#include "hex_text.hpp"

namespace tv::test {

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  return hex_of(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Deterministic content that differs at every position of a short period.
inline std::string test_content(std::size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  unsigned state = seed;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

}  // namespace tv::test
