/*
 * Tests a key for emptiness, then length, then its characters, and hands it on unchanged: 8,192
 * bytes pass the length test, 8,193 fail.
 */
#include "config/api_key.hpp"

#include "config/unicode_text.hpp"

namespace tv::config {

std::expected<void, std::string> check_api_key(std::string_view key) {
  if (key.empty() || key.size() > api_key_max_bytes || !clean_text(key))
    return std::unexpected(std::string(api_key_invalid_text));
  return {};
}

std::optional<std::string> accepted_api_key(const std::optional<std::string>& key) {
  if (key && check_api_key(*key)) return key;
  return std::nullopt;
}

}  // namespace tv::config
