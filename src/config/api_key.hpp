#pragma once
// The API key rule that every step of the connection applies. The key is a secret:
// it is never trimmed, changed, logged or put into a text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tv::config {

inline constexpr std::string_view api_key_invalid_text = "API Key 格式无效，请检查后重新填写";
inline constexpr std::size_t api_key_max_bytes = 8192;

// 1 to 8,192 bytes of UTF-8, no white space at either end, no control character.
// Fails with the one text above for every way the key can be wrong.
[[nodiscard]] std::expected<void, std::string> check_api_key(std::string_view key);

// The key when it is present and accepted, else none.
[[nodiscard]] std::optional<std::string> accepted_api_key(const std::optional<std::string>& key);

}  // namespace tv::config
