/*
 * Parses Windows paths purely as text, without asking the file system, and answers questions about
 * them from the parsed form. parse_windows_path recognises the prefix, notes whether a root
 * follows and splits the remainder into components; absoluteness, equality, levels and the parent
 * split all start from that result. windows_path_root_text turns prefix and root back into text,
 * to which the levels and the parent append components. Joining a name works on the raw text
 * instead.
 */
#include "config/windows_path.hpp"

namespace tv::config {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Splits off the next component ending at a separator; `verbatim` paths know only "\".
std::wstring_view next_component(std::wstring_view& rest, bool verbatim) {
  std::size_t end = 0;
  while (end < rest.size() && !(verbatim ? rest[end] == L'\\' : is_separator(rest[end]))) ++end;
  std::wstring_view component = rest.substr(0, end);
  // Takes the separator away too, unless the text ended first: "a\b" gives "a" and leaves "b",
  // then gives "b" and leaves nothing.
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return component;
}

}  // namespace

WindowsPathParts parse_windows_path(std::wstring_view path) {
  WindowsPathParts parts;
  std::wstring_view rest = path;
  bool verbatim = false;
  // Must be tested before the UNC form, which would otherwise take "\\?\C:\x" for a server "?"
  // with a share "C:".
  if (rest.starts_with(L"\\\\?\\")) {
    verbatim = true;
    rest.remove_prefix(4);
    if (rest.starts_with(L"UNC\\")) {
      rest.remove_prefix(4);
      parts.prefix = PathPrefix::verbatim_unc;
      std::wstring server(next_component(rest, true));
      std::wstring share(next_component(rest, true));
      parts.prefix_text = server + L"\\" + share;
    } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == L':' && (rest.size() == 2 || rest[2] == L'\\')) {
      // Only a bare drive or one followed by "\" gets here; "\\?\C:x" falls through to the plain
      // verbatim form with "C:x" as its name.
      parts.prefix = PathPrefix::verbatim_disk;
      parts.prefix_text = std::wstring(1, upper(rest[0])) + L":";
      rest.remove_prefix(2);
    } else {
      parts.prefix = PathPrefix::verbatim;
      parts.prefix_text = std::wstring(next_component(rest, true));
    }
    // Verbatim paths count as rooted even without a separator after the prefix, so "\\?\C:" and
    // "\\?\C:\" parse alike.
    parts.has_root = true;
    if (rest.starts_with(L"\\")) rest.remove_prefix(1);
  } else if (rest.size() >= 4 && is_separator(rest[0]) && is_separator(rest[1]) && rest[2] == L'.' && is_separator(rest[3])) {
    rest.remove_prefix(4);
    parts.prefix = PathPrefix::device;
    parts.prefix_text = std::wstring(next_component(rest, false));
    parts.has_root = true;
  } else if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    rest.remove_prefix(2);
    parts.prefix = PathPrefix::unc;
    std::wstring server(next_component(rest, false));
    std::wstring share(next_component(rest, false));
    parts.prefix_text = server + L"\\" + share;
    // "\\server" without a share has no root and is therefore not absolute.
    parts.has_root = !server.empty() && !share.empty();
  } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == L':') {
    parts.prefix = PathPrefix::disk;
    parts.prefix_text = std::wstring(1, upper(rest[0])) + L":";
    rest.remove_prefix(2);
    // "C:\x" is rooted, while "C:x" keeps only the drive and stays relative to that drive's
    // current directory.
    if (!rest.empty() && is_separator(rest[0])) {
      parts.has_root = true;
      rest.remove_prefix(1);
    }
  } else if (!rest.empty() && is_separator(rest[0])) {
    parts.has_root = true;
    rest.remove_prefix(1);
  }

  bool first = true;
  while (!rest.empty()) {
    std::wstring_view component = next_component(rest, verbatim);
    // "./a" keeps its "." and gives ".", "a", while "a/./b" gives "a", "b". In a verbatim path "."
    // is an ordinary name and stays.
    const bool leading_dot = first && parts.prefix == PathPrefix::none && !parts.has_root && component == L".";
    first = false;
    if (component.empty()) continue;
    if (component == L"." && !verbatim && !leading_dot) continue;
    parts.components.emplace_back(component);
  }
  return parts;
}

bool windows_path_is_absolute(std::wstring_view path) {
  const auto parts = parse_windows_path(path);
  switch (parts.prefix) {
    case PathPrefix::none: return false;
    case PathPrefix::disk: return parts.has_root;
    case PathPrefix::unc: return parts.has_root;  // server and share both present
    // Device and verbatim forms; the parser gives each of them a root.
    default: return true;
  }
}

bool windows_paths_equal(std::wstring_view a, std::wstring_view b) { return parse_windows_path(a) == parse_windows_path(b); }

std::wstring windows_path_root_text(const WindowsPathParts& parts) {
  std::wstring text;
  switch (parts.prefix) {
    case PathPrefix::none: break;
    case PathPrefix::disk: text = parts.prefix_text; break;
    case PathPrefix::unc: text = L"\\\\" + parts.prefix_text; break;
    case PathPrefix::device: text = L"\\\\.\\" + parts.prefix_text; break;
    case PathPrefix::verbatim: text = L"\\\\?\\" + parts.prefix_text; break;
    case PathPrefix::verbatim_disk: text = L"\\\\?\\" + parts.prefix_text; break;
    case PathPrefix::verbatim_unc: text = L"\\\\?\\UNC\\" + parts.prefix_text; break;
  }
  if (parts.has_root) text += L'\\';
  return text;
}

// "C:\a\b" gives "C:\", "C:\a" and "C:\a\b"; the drive-relative "C:a" gives "C:" and "C:a", with
// no separator put in that would change its meaning.
std::vector<std::wstring> windows_path_levels(std::wstring_view path) {
  const auto parts = parse_windows_path(path);
  std::vector<std::wstring> levels;
  if (parts.prefix == PathPrefix::none && !parts.has_root) return levels;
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

std::optional<ParentAndName> split_final_name(std::wstring_view path) {
  const auto parts = parse_windows_path(path);
  if (parts.components.empty() || parts.components.back() == L"..") return std::nullopt;
  ParentAndName split{windows_path_root_text(parts), parts.components.back()};
  // Stops before the last component, which is the name: "C:\a\b\c" splits into "C:\a\b" and "c",
  // and a lone "c" gets an empty parent.
  for (std::size_t i = 0; i + 1 < parts.components.size(); ++i) {
    if (i > 0) split.parent += L'\\';
    split.parent += parts.components[i];
  }
  return split;
}

std::wstring join_windows_path(std::wstring_view path, std::wstring_view name) {
  std::wstring joined(path);
  // "C:" joined with "x" stays the drive-relative "C:x", and an empty path gives the name alone; a
  // "\" would make either of them rooted.
  if (!joined.empty() && !is_separator(joined.back()) && !(joined.size() == 2 && joined[1] == L':')) joined += L'\\';
  joined += name;
  return joined;
}

}  // namespace tv::config
