// Base64 encoders: output alphabet, length, padding, and decoding back to the input.
#include <array>
#include <span>
#include <string>

#include "diagnostics/base64.hpp"
#include "support.hpp"

using tv::fuzz::check;

namespace {

// A plain decoder for the check: the value of each character of `alphabet`.
std::string decode(std::string_view encoded, std::string_view alphabet) {
  std::array<int, 256> value{};
  // -1 marks every character outside the alphabet, so the lookup below can tell a stray character
  // from the one whose value is 0.
  value.fill(-1);
  for (std::size_t k = 0; k < alphabet.size(); ++k) value[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : encoded) {
    if (c == '=') break;
    const int v = value[static_cast<unsigned char>(c)];
    check(v >= 0, "only alphabet characters before the padding");
    // Old bits are never cleared from the buffer. They shift out of the unsigned value at the top,
    // and only the lowest `bits` bits are still unread.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // One byte encodes to two characters: 12 bits, 8 taken, 4 left over. Two bytes leave 2 and three
  // leave none. Six left would mean a lone last character that completes no byte.
  check(bits < 6 && (buffer & ((1u << bits) - 1)) == 0, "unused bits are zero");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = tv::fuzz::text(data, size);

  const auto standard = tv::diagnostics::base64_standard(bytes);
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  check(standard.size() == (size + 2) / 3 * 4, "standard length with padding");
  const auto pad = standard.find('=');
  check(pad == std::string::npos || standard.find_first_not_of('=', pad) == std::string::npos, "padding only at the end");
  check(decode(standard, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == bytes,
        "standard form decodes back");

  const auto url = tv::diagnostics::base64url_encode(std::as_bytes(std::span(data, size)));
  // Bits divided by six, rounded up: 4 bytes give (32 + 5) / 6 = 6 characters.
  check(url.size() == (size * 8 + 5) / 6, "URL-safe length without padding");
  check(decode(url, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == bytes,
        "URL-safe form decodes back");
  return 0;
}
