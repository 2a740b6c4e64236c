#pragma once
// The strict JSON reading that every record of the downloads shares: one value,
// followed only by spaces, tabs, carriage returns and line feeds; an object that
// names a key twice never reads as an object (it comes back as a binary value, a
// kind that JSON text cannot produce, so a record that expects an object there
// fails while a skipped unknown value does not matter); integers only where a
// record asks for one, in its range, never with a fraction or an exponent.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::download {

// The value of a whole text; none when the text is not one JSON value.
[[nodiscard]] std::optional<nlohmann::json> read_strict_json(std::string_view text);

// The member of an object; null when the value is no object or has no such key.
[[nodiscard]] const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);

// An integer from 0 to `max` written without fraction or exponent.
[[nodiscard]] std::optional<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t max);

// A string member's text; none for any other kind.
[[nodiscard]] std::optional<std::string> read_text(const nlohmann::json& value);

}  // namespace tv::download
