#pragma once
// Character classes of the connection's text rules, over UTF-8 text.
#include <cstddef>
#include <optional>
#include <string_view>

#include "diagnostics/text_encoding.hpp"

namespace tv::config {

// Well-formed UTF-8 and the Unicode White_Space characters, as everywhere else.
using diagnostics::is_white_space;
using diagnostics::valid_utf8;

// U+0000..U+001F and U+007F..U+009F.
[[nodiscard]] bool is_control_character(char32_t c);

// Well-formed UTF-8 with no white space at either end and no control character.
// Text that is not UTF-8 has no characters to judge and fails.
[[nodiscard]] bool clean_text(std::string_view text);

// Well-formed UTF-8 without a control character.
[[nodiscard]] bool free_of_control_characters(std::string_view text);

}  // namespace tv::config
