/*
 * Takes Windows path text apart by its characters alone, without asking the file system, and
 * builds path text back from the parts. split_windows_path scans the raw text and keeps its
 * spelling; parse_windows_path starts from that split and normalizes it, so that different
 * spellings of one path give the same parts. Comparison, the list of levels and the split into
 * parent and name work on the normalized form, while final_name reads the plain split. The
 * functions share no state and can be called in any order.
 */
#include "diagnostics/windows_path.hpp"

namespace tv::diagnostics {
namespace {

// After a verbatim prefix "/" is an ordinary character of a name, so every scan has to pass the
// right flag.
bool is_separator(wchar_t c, bool verbatim) { return c == L'\\' || (!verbatim && c == L'/'); }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Length of the text up to the next separator, starting at `from`.
std::size_t piece_end(std::wstring_view s, std::size_t from, bool verbatim) {
  std::size_t i = from;
  while (i < s.size() && !is_separator(s[i], verbatim)) ++i;
  return i;
}

}  // namespace

bool WindowsPath::is_absolute() const {
  // "\a" still depends on the current drive and "C:a" on that drive's current directory, so
  // neither is absolute.
  switch (prefix_kind) {
    case PathPrefixKind::none: return false;
    case PathPrefixKind::disk: return has_root;
    default: return true;
  }
}

// Also true when there are no components, which is why is_plain_relative tests for that
// separately.
bool WindowsPath::has_only_names() const {
  for (const auto& c : components)
    if (c.kind != PathComponentKind::name) return false;
  return true;
}

// The separator is written as "\" even where the path had "/": "C:/a" gives "C:\".
std::wstring WindowsPath::root_text() const { return has_root ? prefix + L"\\" : prefix; }

WindowsPath split_windows_path(std::wstring_view s) {
  WindowsPath out;
  std::size_t pos = 0;
  bool verbatim = false;
  // The order of the branches matters: verbatim and device prefixes also begin with two separators
  // and would otherwise be taken for UNC. Only backslashes introduce a verbatim prefix, so
  // "//?/C:/x" does end up as UNC.
  if (s.size() >= 4 && s[0] == L'\\' && s[1] == L'\\' && s[2] == L'?' && s[3] == L'\\') {
    verbatim = true;
    std::wstring_view rest = s.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == L"UNC" || rest.substr(0, 3) == L"unc") && rest[3] == L'\\') {
      out.prefix_kind = PathPrefixKind::verbatim_unc;
      std::size_t server_end = piece_end(s, 8, true);
      // Without a separator after the server the prefix ends there. In "\\?\UNC\srv\share\x" the
      // server ends at 11 and the share at 17, where the root separator follows.
      std::size_t share_end = server_end < s.size() ? piece_end(s, server_end + 1, true) : server_end;
      pos = share_end;
    } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == L':') {
      out.prefix_kind = PathPrefixKind::verbatim_disk;
      pos = 6;
    } else {
      out.prefix_kind = PathPrefixKind::verbatim;
      pos = piece_end(s, 4, true);
    }
  } else if (s.size() >= 4 && is_separator(s[0], false) && is_separator(s[1], false) && s[2] == L'.' &&
             is_separator(s[3], false)) {
    out.prefix_kind = PathPrefixKind::device;
    pos = piece_end(s, 4, false);
  } else if (s.size() >= 2 && is_separator(s[0], false) && is_separator(s[1], false)) {
    out.prefix_kind = PathPrefixKind::unc;
    std::size_t server_end = piece_end(s, 2, false);
    std::size_t share_end = server_end < s.size() ? piece_end(s, server_end + 1, false) : server_end;
    pos = share_end;
  } else if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == L':') {
    out.prefix_kind = PathPrefixKind::disk;
    pos = 2;
  }
  out.prefix = std::wstring(s.substr(0, pos));
  if (pos < s.size() && is_separator(s[pos], verbatim)) {
    out.has_root = true;
    ++pos;
  }
  while (pos < s.size()) {
    std::size_t end = piece_end(s, pos, verbatim);
    std::wstring_view piece = s.substr(pos, end - pos);
    if (!piece.empty()) {
      PathComponentKind kind = piece == L"." ? PathComponentKind::current_dir
                               : piece == L".." ? PathComponentKind::parent_dir
                                                : PathComponentKind::name;
      out.components.push_back({kind, std::wstring(piece)});
    }
    // Steps over the separator; after the last piece this is one past the size, which ends the
    // loop.
    pos = end + 1;
  }
  return out;
}

bool is_plain_relative(const WindowsPath& path) {
  return path.prefix_kind == PathPrefixKind::none && !path.has_root && !path.components.empty() && path.has_only_names();
}

std::wstring final_name(std::wstring_view path) {
  WindowsPath split = split_windows_path(path);
  // A trailing separator adds no component, so "C:\a\" gives "a", but "a\." gives nothing, because
  // the plain split keeps the ".".
  if (split.components.empty() || split.components.back().kind != PathComponentKind::name) return {};
  return split.components.back().text;
}

WindowsPathParts parse_windows_path(std::wstring_view path) {
  const WindowsPath split = split_windows_path(path);
  const std::wstring_view prefix = split.prefix;
  // A copy, since the cases below insert, erase and move components while `prefix` still views the
  // text in `split`.
  std::vector<PathComponent> components = split.components;
  WindowsPathParts parts;
  parts.prefix = split.prefix_kind;
  parts.has_root = split.has_root;
  // Server and share of a UNC prefix (after its leading separators), the share
  // empty when the prefix ends after the server.
  const auto server_and_share = [](std::wstring_view rest, bool verbatim) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end], verbatim)) ++end;
    const std::wstring_view share = end < rest.size() ? rest.substr(end + 1) : std::wstring_view();
    return std::pair{std::wstring(rest.substr(0, end)), std::wstring(share)};
  };
  switch (split.prefix_kind) {
    case PathPrefixKind::none:
      break;
    case PathPrefixKind::disk:
      parts.prefix_text = std::wstring(1, upper(prefix[0])) + L":";
      break;
    case PathPrefixKind::unc: {
      const auto [server, share] = server_and_share(prefix.substr(2), false);
      parts.prefix_text = server + L"\\" + share;
      // The root is implied by a complete share, so "\\srv\share" and "\\srv\share\" compare
      // equal; "\\srv" alone has none.
      parts.has_root = !server.empty() && !share.empty();
      break;
    }
    case PathPrefixKind::device:
    case PathPrefixKind::verbatim:
      parts.prefix_text = std::wstring(prefix.substr(4));
      parts.has_root = true;
      break;
    case PathPrefixKind::verbatim_disk:
      parts.has_root = true;
      // With no separator after the colon, the first component is the text right behind it:
      // "\\?\C:x\y" becomes the name "C:x" with the single component "y".
      if (!split.has_root && !components.empty()) {
        // "\\?\C:x": the name reaches up to the first "\".
        parts.prefix = PathPrefixKind::verbatim;
        parts.prefix_text = std::wstring(prefix.substr(4)) + components.front().text;
        components.erase(components.begin());
      } else {
        parts.prefix_text = std::wstring(1, upper(prefix[4])) + L":";
      }
      break;
    case PathPrefixKind::verbatim_unc:
      parts.has_root = true;
      if (prefix.substr(4, 3) != L"UNC") {
        // "\\?\unc\...": a verbatim name, followed by server and share as components.
        parts.prefix = PathPrefixKind::verbatim;
        parts.prefix_text = std::wstring(prefix.substr(4, 3));
        const auto [server, share] = server_and_share(prefix.substr(8), true);
        std::vector<PathComponent> named;
        for (const auto& name : {server, share})
          if (!name.empty()) named.push_back({PathComponentKind::name, name});
        components.insert(components.begin(), named.begin(), named.end());
      } else {
        const auto [server, share] = server_and_share(prefix.substr(8), true);
        parts.prefix_text = server + L"\\" + share;
      }
      break;
  }
  const bool verbatim = parts.prefix == PathPrefixKind::verbatim || parts.prefix == PathPrefixKind::verbatim_disk ||
                        parts.prefix == PathPrefixKind::verbatim_unc;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool leading_dot = i == 0 && parts.prefix == PathPrefixKind::none && !parts.has_root;
    // ".\a" keeps its dot, while "a\.\b" becomes "a", "b". A ".." stays, because removing it as
    // text could change the target when a link comes before it.
    if (components[i].kind == PathComponentKind::current_dir && !verbatim && !leading_dot) continue;
    parts.components.push_back(std::move(components[i].text));
  }
  return parts;
}

bool windows_path_is_absolute(std::wstring_view path) {
  const auto parts = parse_windows_path(path);
  switch (parts.prefix) {
    case PathPrefixKind::none: return false;
    case PathPrefixKind::disk: return parts.has_root;
    case PathPrefixKind::unc: return parts.has_root;  // server and share both present
    default: return true;
  }
}

// "c:/a/" equals "C:\a\.", but "\\?\C:\a" does not equal "C:\a", because the kind of prefix is
// compared as well.
bool windows_paths_equal(std::wstring_view a, std::wstring_view b) { return parse_windows_path(a) == parse_windows_path(b); }

std::wstring windows_path_root_text(const WindowsPathParts& parts) {
  std::wstring text;
  switch (parts.prefix) {
    case PathPrefixKind::none: break;
    case PathPrefixKind::disk: text = parts.prefix_text; break;
    case PathPrefixKind::unc: text = L"\\\\" + parts.prefix_text; break;
    case PathPrefixKind::device: text = L"\\\\.\\" + parts.prefix_text; break;
    case PathPrefixKind::verbatim: text = L"\\\\?\\" + parts.prefix_text; break;
    case PathPrefixKind::verbatim_disk: text = L"\\\\?\\" + parts.prefix_text; break;
    case PathPrefixKind::verbatim_unc: text = L"\\\\?\\UNC\\" + parts.prefix_text; break;
  }
  // A drive without a root stays bare, so text appended to "C:" remains relative to that drive.
  if (parts.has_root) text += L'\\';
  return text;
}

// "C:\a\b" gives "C:\", "C:\a", "C:\a\b"; the drive-relative "C:a\b" gives "C:", "C:a", "C:a\b".
std::vector<std::wstring> windows_path_levels(std::wstring_view path) {
  const auto parts = parse_windows_path(path);
  std::vector<std::wstring> levels;
  if (parts.prefix == PathPrefixKind::none && !parts.has_root) return levels;
  std::wstring level = windows_path_root_text(parts);
  levels.push_back(level);
  bool separate = false;  // the root text ends in its separator (or is a bare drive)
  for (const auto& component : parts.components) {
    if (separate) level += L'\\';
    level += component;
    separate = true;
    levels.push_back(level);
  }
  return levels;
}

// "C:\a\b" splits into "C:\a" and "b", "C:\b" into "C:\" and "b", and a lone "b" has an empty
// parent.
std::optional<ParentAndName> split_final_name(std::wstring_view path) {
  const auto parts = parse_windows_path(path);
  if (parts.components.empty() || parts.components.back() == L"..") return std::nullopt;
  ParentAndName split{windows_path_root_text(parts), parts.components.back()};
  for (std::size_t i = 0; i + 1 < parts.components.size(); ++i) {
    // No separator before the first component: the root text already ends in one where the path
    // has a root.
    if (i > 0) split.parent += L'\\';
    split.parent += parts.components[i];
  }
  return split;
}

std::wstring join_windows_path(std::wstring_view path, std::wstring_view name) {
  std::wstring joined(path);
  // A bare drive gets no separator: "C:" and "b" join to "C:b", since "C:\b" would name a
  // different place. An empty path gives the name alone.
  if (!joined.empty() && !is_separator(joined.back(), false) && !(joined.size() == 2 && joined[1] == L':')) joined += L'\\';
  joined += name;
  return joined;
}

}  // namespace tv::diagnostics
