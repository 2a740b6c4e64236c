#pragma once
// Where the official Codex keeps config.toml and auth.json: CODEX_HOME when it is
// set, else ".codex" in the user's profile. Nothing is created or required to exist.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv::config {

inline constexpr std::string_view no_profile_text = "无法定位用户目录";
inline constexpr std::string_view codex_home_not_absolute_text = "CODEX_HOME 必须是绝对路径";
inline constexpr std::string_view codex_home_not_unicode_text = "CODEX_HOME 必须是有效的 Unicode 路径";

// The rule itself over the operating system's wide texts: the profile folder (none
// when it cannot be found), CODEX_HOME (none when unset) and the data directory,
// asked for only when CODEX_HOME is set and not empty. CODEX_HOME equal to the
// data directory's "codex-profile" as a path means the default home.
[[nodiscard]] std::expected<std::wstring, std::string> choose_codex_home(
    const std::optional<std::wstring>& profile, const std::optional<std::wstring>& codex_home_variable,
    const std::function<std::expected<std::wstring, std::string>()>& data_directory);

// Windows: the known profile folder, the environment and the data directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> codex_home();

}  // namespace tv::config
