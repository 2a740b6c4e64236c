/*
 * Judges API keys and model ids by one shared text rule that differs only in its byte limit. The
 * text is decoded one code point at a time, and the first malformed sequence or control character
 * ends the check. White space matters only at the two ends, so inner spaces pass.
 */
#include "models/key_and_id_rules.hpp"

#include <cstdint>
#include <optional>

namespace tv::models::detail {
namespace {

// Decodes the code point at `at` and moves past it; none for bytes that are not
// well-formed UTF-8.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  // Needs at < text.size(); the loop in acceptable_text ensures it. On failure `at` stays where it
  // was.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E4 B8 AD starts with 4, becomes 0x138 and then 0x4E2D.
    point = (point << 6) | (byte & 0x3F);
  }
  // Refuses longer encodings than needed (C0 80 gives 0, below 0x80), values past the Unicode
  // range (F4 90 80 80 gives 0x110000) and UTF-16 surrogates.
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  at += length;
  return point;
}

bool is_white_space(char32_t c) {
  // The code points with Unicode's White_Space property, so no-break and ideographic spaces count,
  // while the zero-width space U+200B does not.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The shared text rule: length in bytes, no white space at either end, no control
// character, well-formed UTF-8.
bool acceptable_text(std::string_view text, std::size_t max_bytes) {
  // The limit counts bytes, not characters: 256 bytes hold at most 85 characters of three bytes
  // each.
  if (text.empty() || text.size() > max_bytes) return false;
  std::size_t at = 0;
  std::optional<char32_t> last;
  bool first = true;
  while (at < text.size()) {
    const auto point = next_code_point(text, at);
    if (!point || is_control(*point)) return false;
    if (first && is_white_space(*point)) return false;
    first = false;
    last = point;
  }
  // `last` is set by now, because the empty text was refused above and the loop ran at least once.
  return !is_white_space(*last);
}

}  // namespace

std::expected<void, std::string> check_api_key(std::string_view key) {
  if (!acceptable_text(key, 8192)) return std::unexpected(std::string("API Key 格式无效，请检查后重新填写"));
  return {};
}

bool valid_model_id(std::string_view id) { return acceptable_text(id, 256); }

}  // namespace tv::models::detail
