#include "config/unicode_text.hpp"

#include <cstdint>
#include <vector>

namespace tv::config {
namespace {

// Decodes the character at `pos`; none for a malformed sequence.
std::optional<char32_t> decode_at(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += length;
  return value;
}

std::optional<std::vector<char32_t>> decode(std::string_view text) {
  std::vector<char32_t> characters;
  characters.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode_at(text, pos);
    if (!c) return std::nullopt;
    characters.push_back(*c);
  }
  return characters;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!decode_at(text, pos)) return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool clean_text(std::string_view text) {
  auto characters = decode(text);
  if (!characters) return false;
  if (!characters->empty() && (is_white_space(characters->front()) || is_white_space(characters->back()))) return false;
  for (char32_t c : *characters)
    if (is_control_character(c)) return false;
  return true;
}

bool free_of_control_characters(std::string_view text) {
  auto characters = decode(text);
  if (!characters) return false;
  for (char32_t c : *characters)
    if (is_control_character(c)) return false;
  return true;
}

}  // namespace tv::config
