#pragma once
// Windows path rules over the operating system's wide text, so that they hold in
// the host build too: components, absoluteness and equality as Windows parses
// them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::config {

enum class PathPrefix { none, disk, unc, device, verbatim, verbatim_disk, verbatim_unc };

struct WindowsPathParts {
  PathPrefix prefix = PathPrefix::none;
  // Disk prefixes hold the drive letter in upper case; UNC the server and share
  // joined by "\"; verbatim and device forms their name as written.
  std::wstring prefix_text;
  bool has_root = false;
  // Plain names and ".."; empty components and "." are dropped except for a
  // leading "." of a path without prefix and root.
  std::vector<std::wstring> components;

  friend bool operator==(const WindowsPathParts&, const WindowsPathParts&) = default;
};

[[nodiscard]] WindowsPathParts parse_windows_path(std::wstring_view path);

// A drive letter, a colon and a separator; a UNC server and share; or a verbatim
// or device path. A rooted path without a drive and a drive-relative path are not.
[[nodiscard]] bool windows_path_is_absolute(std::wstring_view path);

// Component by component: "\" and "/" separate, repeated separators, "." and a
// trailing separator do not count, the drive letter compares without case, every
// other component code unit by code unit.
[[nodiscard]] bool windows_paths_equal(std::wstring_view a, std::wstring_view b);

// The prefix and root as text: "C:\\", "\\\\server\\share\\", "\\\\?\\C:\\" and so on.
[[nodiscard]] std::wstring windows_path_root_text(const WindowsPathParts& parts);

// The root and every directory below it down to the whole path, each as a path of
// its own; empty for a path without prefix and root.
[[nodiscard]] std::vector<std::wstring> windows_path_levels(std::wstring_view path);

// The parent and the final name; none when the path ends in no plain name.
struct ParentAndName {
  std::wstring parent;
  std::wstring name;
};
[[nodiscard]] std::optional<ParentAndName> split_final_name(std::wstring_view path);

// Joins one name, adding "\" unless the path already ends in a separator.
[[nodiscard]] std::wstring join_windows_path(std::wstring_view path, std::wstring_view name);

}  // namespace tv::config
