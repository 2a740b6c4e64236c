#pragma once
// Bytes as lower-case hexadecimal digits, two a byte: how the tests write digests,
// pipe names and bodies that the local server sends back byte for byte.
#include <string>
#include <string_view>

namespace tv::test {

inline std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

}  // namespace tv::test
