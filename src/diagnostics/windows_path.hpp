#pragma once
// Windows path components, split by Windows rules whatever the build's platform:
// an optional prefix (drive "C:", UNC "\\server\share", verbatim "\\?\..." or device
// "\\.\name"), an optional root separator, then ".", ".." or plain names. Both "\"
// and "/" separate, except after a verbatim prefix, where only "\" does.
//
// Two forms of the same split: `WindowsPath` keeps the text as written (for walking
// a path level by level); `WindowsPathParts` is the form in which two paths compare
// (drive letter in upper case, "." dropped), used for the Codex home.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::diagnostics {

enum class PathPrefixKind { none, disk, unc, verbatim, verbatim_unc, verbatim_disk, device };

enum class PathComponentKind { current_dir, parent_dir, name };

struct PathComponent {
  PathComponentKind kind;
  std::wstring text;

  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

struct WindowsPath {
  PathPrefixKind prefix_kind = PathPrefixKind::none;
  std::wstring prefix;  // as written, e.g. L"C:" or L"\\\\server\\share"
  bool has_root = false;  // a separator right after the prefix (or at the start)
  std::vector<PathComponent> components;  // empty pieces between separators are skipped

  // Drive and root separator, or any UNC, verbatim or device prefix.
  [[nodiscard]] bool is_absolute() const;
  // No "." or ".." anywhere.
  [[nodiscard]] bool has_only_names() const;
  // The prefix and, when present, the root separator, as one text ("C:\").
  [[nodiscard]] std::wstring root_text() const;
};

[[nodiscard]] WindowsPath split_windows_path(std::wstring_view path);

// A relative path of one or more plain names: no prefix, no root, no "." or "..".
[[nodiscard]] bool is_plain_relative(const WindowsPath& path);

// The last component when it is a plain name, else empty.
[[nodiscard]] std::wstring final_name(std::wstring_view path);

struct WindowsPathParts {
  PathPrefixKind prefix = PathPrefixKind::none;
  // Disk prefixes hold the drive letter in upper case; UNC the server and share
  // joined by "\"; verbatim and device forms their name as written. A verbatim
  // prefix that is not exactly "UNC\" or a drive letter, colon and "\" (or end)
  // counts as a verbatim name ("\\?\unc\..." and "\\?\C:x" are not UNC or disk).
  std::wstring prefix_text;
  // Verbatim and device paths always; UNC when both server and share are present;
  // otherwise a separator right after the prefix (or at the start).
  bool has_root = false;
  // Plain names and ".."; empty components and "." are dropped except for a
  // leading "." of a path without prefix and root, and in verbatim paths.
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

}  // namespace tv::diagnostics
