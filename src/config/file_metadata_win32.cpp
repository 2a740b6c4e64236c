#include "config/file_metadata_win32.hpp"

#include <windows.h>

#include "diagnostics/win32_handle.hpp"

namespace tv::config {

std::expected<FileMetadata, diagnostics::IoError> metadata_of_entry(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(GetLastError())));
  return FileMetadata{data.dwFileAttributes, (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

std::optional<FileMetadata> metadata_following_links(const std::filesystem::path& path) {
  const diagnostics::win32::UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return FileMetadata{info.dwFileAttributes, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

bool is_not_found(const diagnostics::IoError& error) { return error.os_code == 2 || error.os_code == 3; }

}  // namespace tv::config
