#include "installation/configuration_root.hpp"

#include "diagnostics/windows_path.hpp"

namespace tv::installation {
namespace {

using diagnostics::PathComponentKind;
using diagnostics::PathPrefixKind;

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// A DOS device name as the text before the name's first ".", trailing blanks
// dropped as Windows drops them: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM or
// LPT followed by a digit 1 to 9 or a superscript one, two or three. Windows reads
// such a name in any directory as the device.
bool is_device_name(std::wstring_view name) {
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  std::wstring upper;
  for (wchar_t c : stem) upper.push_back(ascii_upper(c));
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
      upper == L"CONOUT$")
    return true;
  if (upper.size() != 4 || !(upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) return false;
  const wchar_t digit = upper[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// A name that Windows reads as written: none of the characters it refuses in a name
// (control characters and < > : " / | ? *, the colon also naming a data stream, the
// slash a name only after a verbatim prefix), no trailing dot or blank (dropped,
// so that "codex. " is "codex"), no device name.
bool is_plain_name(std::wstring_view name) {
  if (name.back() == L'.' || name.back() == L' ') return false;
  for (wchar_t c : name)
    if (c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' || c == L'|' || c == L'?' ||
        c == L'*')
      return false;
  return !is_device_name(name);
}

}  // namespace

std::expected<void, std::string> check_configuration_root(std::wstring_view root) {
  const auto path = diagnostics::split_windows_path(root);
  if (!path.is_absolute() || path.components.empty() || path.components.back().kind != PathComponentKind::name)
    return std::unexpected(std::string(root_not_absolute_text));
  const bool drive = path.prefix_kind == PathPrefixKind::disk || path.prefix_kind == PathPrefixKind::verbatim_disk;
  if (!drive || !path.has_root) return std::unexpected(std::string(root_unsupported_component_text));
  for (const auto& component : path.components)
    if (component.kind != PathComponentKind::name || !is_plain_name(component.text))
      return std::unexpected(std::string(root_unsupported_component_text));
  return {};
}

}  // namespace tv::installation
