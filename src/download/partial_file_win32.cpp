/*
 * Wraps the Win32 calls for writing a download: opening the target, writing and flushing it, and
 * measuring and renaming files. PartialFile owns the handle, and TemporaryFile adds a path that
 * doubles as the duty to delete, where an empty path means nothing is left to remove. Failed
 * system calls are mostly passed on as the last error, but TemporaryFile::create and file_length
 * reduce them to none.
 */
#include "download/partial_file.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "diagnostics/temporary_names.hpp"

namespace tv::download {

using diagnostics::win32::last_error;
using diagnostics::win32::UniqueHandle;

std::expected<PartialFile, diagnostics::IoError> PartialFile::open(const std::filesystem::path& path, bool append) {
  // Others may read the file while it is open, but a second open for writing fails.
  UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(last_error());
  if (append) {
    LARGE_INTEGER zero{};
    // OPEN_ALWAYS leaves the position at 0, so without this move new data would overwrite what an
    // earlier run left. Later writes continue from here.
    if (!SetFilePointerEx(handle.get(), zero, nullptr, FILE_END)) return std::unexpected(last_error());
  }
  return PartialFile(std::move(handle));
}

std::expected<PartialFile, diagnostics::IoError> PartialFile::create_new(const std::filesystem::path& path) {
  UniqueHandle handle(
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(last_error());
  return PartialFile(std::move(handle));
}

std::optional<TemporaryFile> TemporaryFile::create(const std::filesystem::path& directory) {
  // ".tmp" and six letters or digits drawn from the system generator without bias.
  const auto letters = diagnostics::win32::random_letters(6);
  if (!letters) return std::nullopt;
  std::filesystem::path path = directory / (L".tmp" + *letters);
  // CREATE_NEW refuses a name already in use, so an existing file is never taken over and later
  // deleted by the destructor. There is one try; a clash gives none.
  auto file = PartialFile::create_new(path);
  if (!file) return std::nullopt;
  return TemporaryFile(std::move(path), std::move(*file));
}

// The exchange leaves the source with an empty path, so its destructor does not delete the file
// that now belongs to the new owner.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

TemporaryFile::~TemporaryFile() {
  // The handle was opened without delete sharing, so it must be closed first or DeleteFileW would
  // fail.
  file_.close();
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

std::expected<void, diagnostics::IoError> PartialFile::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so a piece is capped at 1 GiB; a span of 3 GiB needs at
    // least three writes.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_.get(), bytes.data(), want, &written, nullptr)) return std::unexpected(last_error());
    // Without this test a write that succeeds but takes nothing would loop forever.
    if (written == 0) return std::unexpected(diagnostics::custom_error(diagnostics::IoErrorKind::WriteZero,
                                                                       "failed to write whole buffer"));
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, diagnostics::IoError> PartialFile::flush() {
  if (!FlushFileBuffers(handle_.get())) return std::unexpected(last_error());
  return {};
}

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
  const auto info = diagnostics::win32::followed_metadata(path.wstring());
  if (!info) return std::nullopt;
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967297 + 4 = 4294967301.
  return (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
}

std::expected<std::uint64_t, diagnostics::IoError> free_space(const std::filesystem::path& directory, FreeSpace kind) {
  if (kind == FreeSpace::available_to_user) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return std::unexpected(last_error());
    return available.QuadPart;
  }
  // The cluster counts are asked of the volume's root.
  std::wstring root(MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(directory.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return std::unexpected(last_error());
  // Cuts the buffer at the first null, dropping the unused padding.
  root.resize(root.find(L'\0'));
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
    return std::unexpected(last_error());
  // Widening the first factor keeps the product in 64 bits: 2,000,000 clusters of 8 sectors of 512
  // bytes are 8,192,000,000, too much for a DWORD.
  return static_cast<std::uint64_t>(free_clusters) * sectors_per_cluster * bytes_per_sector;
}

std::expected<void, diagnostics::IoError> replace_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination) {
  // No copying is allowed, so a destination on another volume fails.
  if (!MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(last_error());
  return {};
}

}  // namespace tv::download
