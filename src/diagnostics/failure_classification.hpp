#pragma once
// How a user-facing failure text becomes `error_kind` and `os_error` of its record.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tv::diagnostics {

// The class of the first keyword row that occurs in the text ("cancelled" ...
// "configuration"), else "operation_failed".
[[nodiscard]] std::string_view failure_error_kind(std::string_view failure_text);

// The code after the first "系统错误 " in the text: decimal that fits a signed 32-bit
// integer, or "0x" and hexadecimal digits that fit 32 bits (kept as the same bits).
[[nodiscard]] std::optional<std::int32_t> system_error_code_in(std::string_view failure_text);

}  // namespace tv::diagnostics
