#pragma once
// The official Codex package as the current user's registrations show it: the rows
// the lookup script prints, the fixed identity a row must carry, and the path of the
// package's main executable. Pure rules; the lookup itself is in
// official_lookup_win32.cpp.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tv::windows_app {

inline constexpr std::string_view official_package_name = "OpenAI.Codex";
inline constexpr std::string_view official_publisher = "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B";
inline constexpr std::string_view official_family = "OpenAI.Codex_2p2nqsd0c76g0";
inline constexpr std::string_view official_signature_kind = "Store";
inline constexpr std::string_view official_status = "Ok";
inline constexpr std::string_view official_app_id = "App";
inline constexpr std::string_view official_entry_point = "Windows.FullTrustApplication";

// Registrations looked at at most; one more refuses the whole answer.
inline constexpr std::size_t official_row_limit = 32;

inline constexpr std::string_view text_registration_unreadable = "无法读取已安装 Codex 的注册信息，请检查系统权限后重试";
inline constexpr std::string_view text_registration_malformed = "官方应用注册信息格式无效，请重新检查";
inline constexpr std::string_view text_registration_too_many = "官方应用注册项异常，请检查安装状态";
inline constexpr std::string_view text_executable_missing = "官方应用主程序缺失，请修复安装";

// One registration row, every member as the script printed it.
struct Package {
  std::string name;
  std::string publisher;
  std::string family;
  std::string version;
  std::string architecture;
  std::string status;
  std::string signature;
  bool development = false;
  std::string location;
  std::string app_id;
  std::string entry_point;
  std::string executable;
};

// The script's whole standard output: a JSON array of rows, each with all twelve
// members of their types; none for anything else.
[[nodiscard]] std::optional<std::vector<Package>> parse_package_rows(std::string_view output);

// The row held against the official identity: the executable's absolute path
// (location joined with the entry's segments) or the first broken rule's text.
[[nodiscard]] std::expected<std::wstring, std::string> verify_official_package(const Package& row);

[[nodiscard]] bool is_x64(std::string_view text);
[[nodiscard]] bool has_exe_extension(std::string_view text);

// What the rows decide before any file is looked at: nothing registered, the
// executable of the first passing row, or the failure text of the last (oldest)
// row when none passes.
struct NoRegistration {};
using RowDecision = std::variant<NoRegistration, std::wstring, std::string>;
[[nodiscard]] RowDecision decide_rows(const std::vector<Package>& rows);

// The comparison form of a path: '/' as '\', one leading "\\?\" dropped, then the
// full Unicode lower-case mapping; unpaired UTF-16 units read as U+FFFD. Nothing
// else (no trimming, no separator or "." handling).
[[nodiscard]] std::string normalize_app_path(std::wstring_view path);
[[nodiscard]] std::string normalize_app_path(const std::filesystem::path& path);
[[nodiscard]] bool same_app_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The full Unicode lower-case mapping of well-formed UTF-8 text.
[[nodiscard]] std::string unicode_lowercase(std::string_view utf8);

}  // namespace tv::windows_app

namespace tv::windows_app {

// The lookup script's standard output (exit code 0) read whole: the rows' decision,
// or the text for a malformed answer or more rows than allowed.
[[nodiscard]] std::expected<RowDecision, std::string> decide_lookup_output(std::string_view output);

// The current user's registration of the official package: none, the main
// executable's path, or one failure sentence. Runs one PowerShell child.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> find_official_executable();

}  // namespace tv::windows_app
