/*
 * Turns bytes into Base64 text through one shared encoder; the two public forms differ only in the
 * last two alphabet characters and in the "=" padding.
 */
#include "diagnostics/base64.hpp"

#include <cstdint>

namespace tv::diagnostics {
namespace {

std::string encode(std::span<const unsigned char> bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve 8 characters, of which the unpadded form
  // uses 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Bytes missing from the last group stay zero bits: the single byte 0x4D gives "TQ", or "TQ=="
    // with padding.
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    if (left > 1 || pad) out += left > 1 ? alphabet[(group >> 6) & 63] : '=';
    if (left > 2 || pad) out += left > 2 ? alphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace

std::string base64url_encode(std::span<const std::byte> bytes) {
  return encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string base64_standard(std::string_view bytes) {
  return encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

}  // namespace tv::diagnostics
