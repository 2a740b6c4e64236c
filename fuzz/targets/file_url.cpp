// File URLs from the file dialog: whatever the text, a path that comes out is a
// drive path or a network path of plain names, never a device, a verbatim path or
// one with "." or ".." components.
#include "app/file_url.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"
#include "support.hpp"

using tv::fuzz::check;
using tv::diagnostics::PathPrefixKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = tv::app::file_url_to_path(tv::fuzz::text(data, size));
  if (!path) return 0;
  const std::u8string bytes = path->u8string();
  const std::string text(bytes.begin(), bytes.end());
  check(tv::diagnostics::valid_utf8(text), "the path is UTF-8");
  check(text.find('/') == std::string::npos, "only backslashes separate");
  const auto parts = tv::diagnostics::split_windows_path(tv::diagnostics::utf8_to_utf16_lossy(text));
  check(parts.prefix_kind == PathPrefixKind::disk || parts.prefix_kind == PathPrefixKind::unc,
        "a drive or network path, never a device or verbatim path");
  check(parts.has_only_names(), "no \".\" or \"..\" component");
  if (parts.prefix_kind == PathPrefixKind::disk) {
    check(parts.has_root && !parts.components.empty(), "a drive path names something below the root");
  } else {
    const std::size_t share_at = parts.prefix.find(L'\\', 2);
    check(share_at != std::wstring::npos && share_at + 1 < parts.prefix.size(), "a network path names a share");
    const std::wstring server = parts.prefix.substr(2, share_at - 2);
    check(!server.empty() && server != L"." && server != L".." && server.find(L'?') == std::wstring::npos,
          "the server is a plain name");
  }
  return 0;
}
