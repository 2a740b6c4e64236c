#pragma once
// Standard base64 (alphabet A-Z a-z 0-9 + /) read only in its canonical form: whole
// groups of four, "=" padding only at the end, and the unused bits of the last
// group zero. Any other spelling of the same bytes is refused, so that one byte
// string has exactly one accepted text.
#include <optional>
#include <string>
#include <string_view>

namespace tv::download {

[[nodiscard]] std::optional<std::string> decode_canonical_base64(std::string_view text);

}  // namespace tv::download
