#pragma once
// The one reader of the JSON documents that the program's PowerShell scripts print:
// a whole document or nothing. A member name given twice in one object, nesting
// deeper than the caller allows, ill-formed UTF-8, numbers that do not fit and any
// text after the document other than white space all refuse the document.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::windows_app {

[[nodiscard]] std::optional<nlohmann::json> read_strict_json(std::string_view text, std::size_t max_depth);

// Typed members of an object read by read_strict_json; none when the member is
// missing or of another JSON type. Unknown members are simply never asked for.
[[nodiscard]] std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name);
[[nodiscard]] std::optional<bool> bool_member(const nlohmann::json& object, std::string_view name);

// An unsigned 32-bit number: a JSON integer from 0 to 4294967295 (no fraction,
// no exponent form).
[[nodiscard]] std::optional<std::uint32_t> as_uint32(const nlohmann::json& value);

}  // namespace tv::windows_app
