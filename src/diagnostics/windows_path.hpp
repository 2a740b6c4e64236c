#pragma once
// Windows path components, split by Windows rules whatever the build's platform:
// an optional prefix (drive "C:", UNC "\\server\share", verbatim "\\?\..." or device
// "\\.\name"), an optional root separator, then ".", ".." or plain names. Both "\"
// and "/" separate, except after a verbatim prefix, where only "\" does.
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

}  // namespace tv::diagnostics
