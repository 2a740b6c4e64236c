#include "download/base64_decode.hpp"

#include <array>
#include <cstdint>

namespace tv::download {
namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto decode_table = make_table();

}  // namespace

std::optional<std::string> decode_canonical_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  std::size_t in_group = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::int8_t value = decode_table[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;  // "=" inside the text lands here too
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++in_group == 4) {
      out += static_cast<char>(group >> 16 & 0xff);
      out += static_cast<char>(group >> 8 & 0xff);
      out += static_cast<char>(group & 0xff);
      group = 0;
      in_group = 0;
    }
  }
  if (padding == 2) {
    // Two characters carry 12 bits: one byte and four bits that must be zero.
    if ((group & 0x0f) != 0) return std::nullopt;
    out += static_cast<char>(group >> 4 & 0xff);
  } else if (padding == 1) {
    // Three characters carry 18 bits: two bytes and two bits that must be zero.
    if ((group & 0x03) != 0) return std::nullopt;
    out += static_cast<char>(group >> 10 & 0xff);
    out += static_cast<char>(group >> 2 & 0xff);
  }
  return out;
}

}  // namespace tv::download
