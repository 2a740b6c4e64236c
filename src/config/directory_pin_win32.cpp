#include "config/directory_pin_win32.hpp"

#include <windows.h>

#include "diagnostics/windows_path.hpp"

namespace tv::config {

using diagnostics::win32::entry_metadata;
using diagnostics::win32::is_plain_directory;
using diagnostics::win32::last_error;

struct DirectoryPinner {
  static void hold(PinnedDirectoryChain& chain, HANDLE handle) { chain.handles_.emplace_back(handle); }
};

std::expected<PinnedDirectoryChain, DirectoryPinFailure> pin_directory_chain(const std::filesystem::path& home) {
  PinnedDirectoryChain chain;
  const auto levels = diagnostics::windows_path_levels(home.native());
  if (levels.empty()) return std::unexpected(DirectoryPinFailure{home, std::nullopt});
  for (const auto& level : levels) {
    // Each level is reached through the levels above, which are held already. Only
    // a handle with some data access (here: traverse) takes part in sharing, so
    // that its missing delete sharing keeps the directory from being renamed.
    HANDLE handle = CreateFileW(level.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(DirectoryPinFailure{level, last_error()});
    DirectoryPinner::hold(chain, handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(DirectoryPinFailure{level, last_error()});
    if (!is_plain_directory(info.dwFileAttributes)) return std::unexpected(DirectoryPinFailure{level, std::nullopt});
    // The entry itself once more by its name: where a link is opened as its target
    // (Wine), the handle alone cannot tell.
    const auto entry = entry_metadata(level);
    if (!entry)
      return std::unexpected(DirectoryPinFailure{level, diagnostics::os_error(static_cast<std::int32_t>(entry.error()))});
    if (!is_plain_directory(entry->dwFileAttributes)) return std::unexpected(DirectoryPinFailure{level, std::nullopt});
  }
  return chain;
}

}  // namespace tv::config
