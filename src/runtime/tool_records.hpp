#pragma once
// What the program stores about its managed copies of Git, Node.js, Python and
// ripgrep, and the pure path rules every managed path must pass: the tool record
// `tool-paths.json`, the read-only version history `tool-history.json`, and the
// small path functions that discovery and installation share.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::runtime {

// The four tool ids, in the order in which the program always walks them.
inline constexpr std::array<std::string_view, 4> tool_ids{"git", "node", "python", "rg"};

// Exactly one of the four ids (letter case counts).
[[nodiscard]] bool is_tool_id(std::string_view id);

// File names under the data directory.
inline constexpr std::wstring_view tool_paths_file_name = L"tool-paths.json";
inline constexpr std::wstring_view tool_history_file_name = L"tool-history.json";
inline constexpr std::wstring_view versions_directory_name = L"versions";

// The largest tool record or history file that is read; a larger one is damaged.
inline constexpr std::uint64_t tool_record_size_limit = 2 * 1024 * 1024;

// Tool id (as read, UTF-8) to the absolute path of its managed executable.
using ToolPaths = std::map<std::string, std::wstring>;

struct ComponentVersion {
  std::string version;
  std::string sha256;
  friend bool operator==(const ComponentVersion&, const ComponentVersion&) = default;
};

struct VersionSet {
  ToolPaths paths;
  std::map<std::string, ComponentVersion> components;
  friend bool operator==(const VersionSet&, const VersionSet&) = default;
};

struct History {
  std::uint32_t schema = 0;
  VersionSet before;
  VersionSet after;
  std::optional<VersionSet> previous_before;
};

// One JSON object of strings followed only by white space; none otherwise. A key
// given twice keeps its last value.
[[nodiscard]] std::optional<ToolPaths> parse_tool_paths(std::string_view bytes);

// Compact JSON, keys in ascending byte order; none when a path is not valid Unicode.
[[nodiscard]] std::optional<std::string> serialize_tool_paths(const ToolPaths& record);

// The history document: objects without unknown or repeated keys, or arrays of the
// field values in declared order; none otherwise.
[[nodiscard]] std::optional<History> parse_history(std::string_view bytes);

// Two records name the same tools with equal paths (component by component).
[[nodiscard]] bool same_tool_paths(const ToolPaths& a, const ToolPaths& b);

// The path itself or its nearest ancestor whose parent is named `id` and whose
// grandparent is named `versions`; none when there is no such directory.
[[nodiscard]] std::optional<std::wstring> managed_version_directory(std::wstring_view path, std::string_view id);

// A component named `windowsapps` in any letter case: the Store's alias folder.
[[nodiscard]] bool is_store_app_path(std::wstring_view path);

// `python.exe` and `python3.exe` for Python, `<id>.exe` for every other id.
[[nodiscard]] std::vector<std::wstring> tool_executable_names(std::string_view id);

// The components of `path` after `root`, when the path begins with the root
// component by component (drive letters without regard to case); none otherwise.
[[nodiscard]] std::optional<std::vector<std::wstring>> path_remainder(std::wstring_view root, std::wstring_view path);

// Plain names only: none is empty, ".", "..", or holds a separator or a colon.
[[nodiscard]] bool all_plain_names(const std::vector<std::wstring>& components);

// The rules a managed path must pass before anything on disk is read: it begins
// with the root ("工具路径超出托管目录" otherwise) and every component after the root
// is a plain name ("工具路径包含越界分量" otherwise). The path's own components
// count: a "." that the comparison of paths passes over is refused all the same.
// The components after the root, or the failure text.
[[nodiscard]] std::expected<std::vector<std::wstring>, std::string> managed_path_components(std::wstring_view root,
                                                                                           std::wstring_view path);

// The rules a recorded entry must pass before its file is looked at: a known id, an
// absolute path below `versions`, and below it the id, a version directory and at
// least a file. The failure text, or none when the entry passes.
[[nodiscard]] std::optional<std::string> record_entry_problem(std::wstring_view versions_directory, std::string_view key,
                                                              std::wstring_view path);

// The parent directory of a path as written (without its final component); none
// when the path has no final name.
[[nodiscard]] std::optional<std::wstring> parent_directory(std::wstring_view path);

// A path joined from a root and more names.
[[nodiscard]] std::wstring join_path(std::wstring_view base, std::wstring_view relative);

// The extended-length "\\?\" prefix set aside ("\\?\C:\x" as "C:\x", "\\?\UNC\s\h"
// as "\\s\h"), so that a canonical path compares with the path as usually written.
[[nodiscard]] std::wstring without_verbatim_prefix(std::wstring_view path);

}  // namespace tv::runtime
