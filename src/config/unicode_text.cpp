/*
 * Judges UTF-8 text by its decoded characters: both checks first turn the whole text into code
 * points and fail on malformed input, then refuse control characters, and the stricter one also
 * refuses white space at either end.
 */
#include "config/unicode_text.hpp"

#include <vector>

namespace tv::config {
namespace {

std::optional<std::vector<char32_t>> decode(std::string_view text) {
  std::vector<char32_t> characters;
  // A character takes at least one byte, so the byte count is always enough room.
  characters.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = diagnostics::decode_utf8(text, pos);
    if (!c) return std::nullopt;
    characters.push_back(*c);
  }
  return characters;
}

}  // namespace

bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool clean_text(std::string_view text) {
  auto characters = decode(text);
  if (!characters) return false;
  // Empty text passes; its test must come first because front() and back() need an element.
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
