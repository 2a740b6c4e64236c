#pragma once
// UTF-8 and UTF-16 text: checks, conversions and the one character class the text
// rules share, written out so that every build (and every caller) treats ill-formed
// text the same way. Wide text holds UTF-16 code units; where wchar_t is wider than
// 16 bits, a unit above U+FFFF counts as that code point.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv::diagnostics {

// The code point whose well-formed UTF-8 starts at `pos`, with `pos` moved past it;
// none (and `pos` unchanged) for an ill-formed or cut-off sequence.
[[nodiscard]] std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
[[nodiscard]] bool valid_utf8(std::string_view text);

// No unpaired surrogate (and, where wchar_t is wider, nothing above U+10FFFF).
[[nodiscard]] bool valid_utf16(std::wstring_view text);

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal subpart (the Unicode recommendation).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view text);
[[nodiscard]] std::string utf16_to_utf8_lossy(std::wstring_view text);

// UTF-8 to UTF-16; none when the text is not well-formed UTF-8.
[[nodiscard]] std::optional<std::wstring> utf8_to_utf16(std::string_view text);

// UTF-8 to UTF-16 with ill-formed sequences replaced as by utf8_lossy.
[[nodiscard]] std::wstring utf8_to_utf16_lossy(std::string_view text);

// The Unicode White_Space characters.
[[nodiscard]] bool is_white_space(char32_t c);

}  // namespace tv::diagnostics
