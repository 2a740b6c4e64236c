/*
 * Opens or creates the lock file and locks it without waiting; acquire is try_acquire with the
 * system error dropped.
 */
#include "download/lock_file.hpp"

namespace tv::download {

std::expected<LockFile, LockFailure> LockFile::acquire(const std::filesystem::path& path) {
  auto lock = try_acquire(path);
  if (!lock) return std::unexpected(lock.error().reason);
  return std::move(*lock);
}

std::expected<LockFile, LockError> LockFile::try_acquire(const std::filesystem::path& path) {
  // Sharing is fully open so that a second holder gets as far as LockFileEx and is told busy, not
  // cannot_open.
  diagnostics::win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(LockError{LockFailure::cannot_open, diagnostics::win32::last_error()});
  OVERLAPPED whole{};
  // Every failure here counts as busy, and returning closes the handle.
  if (!LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
    return std::unexpected(LockError{LockFailure::busy, diagnostics::win32::last_error()});
  return LockFile(std::move(handle));
}

}  // namespace tv::download
