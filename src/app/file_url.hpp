#pragma once
// The file dialog may answer with a URL instead of a path. A URL of the file scheme
// that names a path on this machine becomes that path; anything else is refused.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tv::app {

// "file:///C:/dir/name.msix" and "file://localhost/C:/dir/name.msix" give
// "C:\dir\name.msix"; "file://server/share/name.msix" gives the network path
// "\\server\share\name.msix". Percent escapes are decoded and must leave valid
// UTF-8 without control characters; a query or fragment, a relative path, "." or
// ".." components, a host that is not a plain server name (so never a device or
// verbatim path such as "\\.\..." or "\\?\...") and any other scheme give none.
[[nodiscard]] std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

}  // namespace tv::app
