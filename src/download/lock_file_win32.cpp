#include "download/lock_file.hpp"

namespace tv::download {

std::expected<LockFile, LockFailure> LockFile::acquire(const std::filesystem::path& path) {
  diagnostics::win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(LockFailure::cannot_open);
  OVERLAPPED whole{};
  if (!LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
    return std::unexpected(LockFailure::busy);
  return LockFile(std::move(handle));
}

}  // namespace tv::download
