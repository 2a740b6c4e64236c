#pragma once
// The API-key and model-id rules of the Codex connection.
//
// TODO: switch to tv::config::check_api_key and tv::config::valid_model_id once the
// connection-inspection code that owns these rules is on this branch, and delete
// this file and its .cpp.
#include <expected>
#include <string>
#include <string_view>

namespace tv::models::detail {

// 1 to 8,192 bytes, no white space at either end, no control character; the key is
// never trimmed. Fails with the one key text.
[[nodiscard]] std::expected<void, std::string> check_api_key(std::string_view key);

// 1 to 256 bytes, no white space at either end, no control character.
[[nodiscard]] bool valid_model_id(std::string_view id);

}  // namespace tv::models::detail
