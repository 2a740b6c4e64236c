#pragma once
// config.toml and auth.json exactly as a save writes them, and the checks that the
// inputs of a save must pass. Pure: no file is read or written, nothing is logged.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/secret_text.hpp"

namespace tv::config {

inline constexpr std::string_view model_or_base_invalid_text = "模型或服务地址无效";
inline constexpr std::string_view shell_path_invalid_text = "工具环境路径无效";
inline constexpr std::string_view auth_json_unprepared_text = "无法准备认证配置";

// A TOML string in the first style that fits: "basic", 'literal', """multi-line
// basic""" or '''multi-line literal''' on one line, else basic with escapes.
// The text holds no control character.
[[nodiscard]] std::string toml_string(std::string_view text);

// Six lines (seven with a shell PATH), each ending in LF; the provider and the
// shell environment as inline tables.
[[nodiscard]] std::expected<std::string, std::string> render_codex_config(std::string_view model, std::string_view base,
                                                                          const std::optional<std::string>& shell_path);

// {"OPENAI_API_KEY": key, "auth_mode": "apikey"} with two-space indentation and no
// final newline, in text that is wiped when it goes. The key is not checked here:
// the caller checks it first.
[[nodiscard]] std::expected<diagnostics::SecretText, std::string> render_auth_json(std::string_view key);

// check_api_key, then render_codex_config; the first failure text.
[[nodiscard]] std::expected<void, std::string> validate_connection_request(std::string_view model, std::string_view base,
                                                                           std::string_view key,
                                                                           const std::optional<std::string>& shell_path);

}  // namespace tv::config
