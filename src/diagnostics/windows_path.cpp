#include "diagnostics/windows_path.hpp"

namespace tv::diagnostics {
namespace {

bool is_separator(wchar_t c, bool verbatim) { return c == L'\\' || (!verbatim && c == L'/'); }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Length of the text up to the next separator, starting at `from`.
std::size_t piece_end(std::wstring_view s, std::size_t from, bool verbatim) {
  std::size_t i = from;
  while (i < s.size() && !is_separator(s[i], verbatim)) ++i;
  return i;
}

}  // namespace

bool WindowsPath::is_absolute() const {
  switch (prefix_kind) {
    case PathPrefixKind::none: return false;
    case PathPrefixKind::disk: return has_root;
    default: return true;
  }
}

bool WindowsPath::has_only_names() const {
  for (const auto& c : components)
    if (c.kind != PathComponentKind::name) return false;
  return true;
}

std::wstring WindowsPath::root_text() const { return has_root ? prefix + L"\\" : prefix; }

WindowsPath split_windows_path(std::wstring_view s) {
  WindowsPath out;
  std::size_t pos = 0;
  bool verbatim = false;
  if (s.size() >= 4 && s[0] == L'\\' && s[1] == L'\\' && s[2] == L'?' && s[3] == L'\\') {
    verbatim = true;
    std::wstring_view rest = s.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == L"UNC" || rest.substr(0, 3) == L"unc") && rest[3] == L'\\') {
      out.prefix_kind = PathPrefixKind::verbatim_unc;
      std::size_t server_end = piece_end(s, 8, true);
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
    pos = end + 1;
  }
  return out;
}

bool is_plain_relative(const WindowsPath& path) {
  return path.prefix_kind == PathPrefixKind::none && !path.has_root && !path.components.empty() && path.has_only_names();
}

std::wstring final_name(std::wstring_view path) {
  WindowsPath split = split_windows_path(path);
  if (split.components.empty() || split.components.back().kind != PathComponentKind::name) return {};
  return split.components.back().text;
}

}  // namespace tv::diagnostics
