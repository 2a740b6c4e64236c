#pragma once
// Whether Codex's config.toml and auth.json already connect it to the relay with
// this program's provider settings. Read-only: nothing is created, locked or logged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv::config {

inline constexpr std::string_view config_file_name = "config.toml";
inline constexpr std::string_view auth_file_name = "auth.json";
inline constexpr std::string_view provider_id = "tessarin";
inline constexpr std::uint64_t config_file_max_bytes = 33'554'432;

inline constexpr std::string_view config_path_invalid_text = "配置文件路径无效，请检查文件是否为链接或目录";
inline constexpr std::string_view config_too_large_text = "配置文件过大，已停止写入";
inline constexpr std::string_view config_toml_invalid_text = "官方 config.toml 格式无效，请修正后重试";
inline constexpr std::string_view auth_json_invalid_text = "官方 auth.json 格式无效，请修正后重试";

// The saved connection. `api_key` is the user's secret: never log or show it.
struct ExistingConnection {
  std::string model;
  std::string base_url;
  std::string api_key;

  friend bool operator==(const ExistingConnection&, const ExistingConnection&) = default;
};

struct ConfigTomlMatch {
  std::string model;
  std::string base_url;
};

// The conditions on config.toml in their order; none at the first that fails,
// the format text when the text is not a TOML document.
[[nodiscard]] std::expected<std::optional<ConfigTomlMatch>, std::string> match_config_toml(std::string_view text);

// The accepted key of auth.json; none when the file does not hold one, the format
// text when the text is not one JSON value.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> match_auth_json(std::string_view text);

// Reads one file of the home by name: absent, its text, or a user text.
using ConfigFileReader = std::function<std::expected<std::optional<std::string>, std::string>(std::string_view file_name)>;

// The inspection over a reader; auth.json is read only when config.toml matches.
[[nodiscard]] std::expected<std::optional<ExistingConnection>, std::string> inspect_connection_with(
    const ConfigFileReader& read);

// Windows: the file's attributes without following links, then its whole text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_official_config_file(
    const std::filesystem::path& path);

// Windows: the inspection of the two files in the Codex home.
[[nodiscard]] std::expected<std::optional<ExistingConnection>, std::string> inspect_connection(
    const std::filesystem::path& home);

}  // namespace tv::config
