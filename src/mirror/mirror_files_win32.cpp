/*
 * Finds, hashes and forgets the completed installer package on disk through Win32 calls. Lookup
 * goes from the completion record to the package: the record is checked, read within a byte cap
 * and parsed, then its digest gives the package's file name, and the file must match in size and
 * hash. The path check guards the record, the package and the lock file before they are used.
 * Resetting overwrites the record under the lock and leaves the package file itself in place.
 */
#include <windows.h>

#include "atomic/atomic_write.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/file_hash.hpp"
#include "download/lock_file.hpp"
#include "mirror/mirror_files.hpp"
#include "mirror/records.hpp"

namespace tv::mirror {
namespace {

namespace win32 = diagnostics::win32;

// The size of what the path leads to, links followed.
std::optional<std::uint64_t> followed_size(const std::filesystem::path& path) {
  const auto info = win32::followed_metadata(path.wstring());
  if (!info) return std::nullopt;
  // The high half is widened to 64 bits before the shift, so sizes from 4 GiB up survive: high 1
  // and low 0 give 4294967296.
  return static_cast<std::uint64_t>(info->nFileSizeHigh) << 32 | info->nFileSizeLow;
}

// Allocates size + 1 bytes up front, so the caller must cap the size first;
// find_completed_installer does so with max_completion_record_bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t size) {
  const win32::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  // One byte beyond the size seen before, so that a file that grew meanwhile shows.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t filled = 0;
  // ReadFile may deliver less than asked, so reading goes on until the buffer is full or a read of
  // zero bytes marks the end of the file.
  while (filled < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &read, nullptr))
      return std::nullopt;
    if (read == 0) break;
    filled += read;
  }
  // Cuts off the unfilled zero bytes, which would otherwise reach the JSON reader. A record seen
  // at 4096 bytes that has grown comes back as 4097, over the caller's cap.
  bytes.resize(filled);
  return bytes;
}

}  // namespace

// Widens character by character, which is right only for ASCII; callers check the digest with
// is_lower_hex_digest first.
std::wstring completed_package_name(std::string_view sha256) {
  return L"codex-" + std::wstring(sha256.begin(), sha256.end()) + L".msix";
}

std::expected<void, std::string> check_mirror_file_path(const std::filesystem::path& path) {
  const auto facts = win32::entry_metadata(path.wstring());
  if (!facts) {
    if (win32::is_not_found(facts.error())) return {};
    return std::unexpected("无法检查下载文件");
  }
  // A reparse point is refused even when it leads to a plain file, so a link in the managed
  // directory is not followed to somewhere else.
  if (facts->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected("下载路径不是普通文件");
  return {};
}

// The checks run from cheap to costly, and the full hash comes last because a package may be as
// large as 2 GiB.
std::optional<CompletedInstaller> find_completed_installer(const std::filesystem::path& installers,
                                                           const std::filesystem::path& record) {
  if (!check_mirror_file_path(record)) return std::nullopt;
  // An absent record passes the path check above and drops out here, where its size cannot be
  // read.
  const auto record_size = followed_size(record);
  if (!record_size || *record_size > max_completion_record_bytes) return std::nullopt;
  const auto bytes = read_small_file(record, *record_size);
  if (!bytes || bytes->size() > max_completion_record_bytes) return std::nullopt;
  const auto complete = read_complete(*bytes);
  // The digest becomes part of a path next, so its form is settled first: 64 hex digits can hold
  // no separator or dot.
  if (!complete || complete->bytes < 1 || complete->bytes > max_package_bytes || !is_lower_hex_digest(complete->sha256))
    return std::nullopt;

  const std::filesystem::path package = installers / completed_package_name(complete->sha256);
  if (!check_mirror_file_path(package)) return std::nullopt;
  const auto package_size = followed_size(package);
  if (!package_size || *package_size != complete->bytes) return std::nullopt;
  const auto digest = hash_installer_file(package);
  if (!digest || *digest != complete->sha256) return std::nullopt;
  return CompletedInstaller{package, complete->bytes};
}

std::expected<std::string, std::string> hash_installer_file(const std::filesystem::path& path) {
  // Sharing is for reading only: the open fails while another handle has the file open for
  // writing, and no writer can open it during the hash.
  const win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::unexpected("无法读取安装包");
  auto digest = download::hash_open_file(file.get());
  if (!digest) return std::unexpected("无法校验安装包");
  return std::move(*digest);
}

std::expected<void, std::string> reset_mirror_completion(const std::filesystem::path& data_directory) {
  const auto installers = diagnostics::resolve_managed_directory(data_directory, L"installers");
  if (!installers) return std::unexpected(installers.error());
  const std::filesystem::path lock_path = *installers / lock_file_name;
  const std::filesystem::path record = *installers / completion_record_name;
  if (auto checked = check_mirror_file_path(lock_path); !checked) return std::unexpected(checked.error());
  if (auto checked = check_mirror_file_path(record); !checked) return std::unexpected(checked.error());

  // The lock object stays in scope until the function returns, so the record is written while it
  // is held.
  const auto lock = download::LockFile::acquire(lock_path);
  if (!lock) {
    return std::unexpected(lock.error() == download::LockFailure::busy ? "安装包正在处理，请稍后重试"
                                                                        : "无法锁定下载记录");
  }
  // "{}" is a readable record without the two required keys, so read_complete yields nothing and
  // find_completed_installer finds no package.
  if (!atomic::atomic_write(record, "{}", false, {})) return std::unexpected("无法重置下载记录");
  return {};
}

}  // namespace tv::mirror
