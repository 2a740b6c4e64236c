/*
 * Reads attributes and size through the Win32 helpers in diagnostics, for the entry itself or for
 * what it leads to, and tells absence from other errors.
 */
#include "config/file_metadata_win32.hpp"

#include <windows.h>

#include "diagnostics/win32_handle.hpp"

namespace tv::config {

std::expected<FileMetadata, diagnostics::IoError> metadata_of_entry(const std::filesystem::path& path) {
  const auto data = diagnostics::win32::entry_metadata(path.native());
  if (!data) return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(data.error())));
  // The high half is widened before the shift so its bits survive: high 1 and low 0 give
  // 4294967296.
  return FileMetadata{data->dwFileAttributes, (static_cast<std::uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow};
}

std::optional<FileMetadata> metadata_following_links(const std::filesystem::path& path) {
  const auto info = diagnostics::win32::followed_metadata(path.native());
  if (!info) return std::nullopt;
  return FileMetadata{info->dwFileAttributes, (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow};
}

// An error without an os_code equals neither number, so it does not count as absence.
bool is_not_found(const diagnostics::IoError& error) { return error.os_code == 2 || error.os_code == 3; }

}  // namespace tv::config
