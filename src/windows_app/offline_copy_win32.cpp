// Staging a package the user picked: a private copy in `installers` that later
// steps verify and deploy, so that the user's file cannot change under them.
#include <windows.h>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/temporary_names.hpp"
#include "diagnostics/win32_handle.hpp"
#include "windows_app/offline_package.hpp"

namespace tv::windows_app {
namespace {

namespace fs = std::filesystem;
using diagnostics::win32::UniqueHandle;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Marks the file for deletion when its handles are closed, or takes the mark back. The handle must
// have been opened with DELETE access.
bool set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A successful read of zero bytes is the end of the file. A short write counts as failure, so true
// means every byte read was also written.
bool copy_all(HANDLE from, HANDLE to) {
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
    if (read == 0) return true;
    DWORD written = 0;
    if (!WriteFile(to, buffer.data(), read, &written, nullptr) || written != read) return false;
  }
}

std::optional<std::uint64_t> size_of(HANDLE file) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)) return std::nullopt;
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

// The free space query wants the root of a volume, so the directory is first traced to its mount
// point, which need not be a drive letter.
std::optional<std::uint64_t> free_bytes(const fs::path& directory) {
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(directory.c_str(), volume, MAX_PATH + 1)) return std::nullopt;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(volume, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters)) return std::nullopt;
  // The cast comes first so that the whole product is computed in 64 bits: 100,000,000 clusters of
  // 8 sectors of 512 bytes are 409,600,000,000 bytes, far beyond 32 bits.
  return static_cast<std::uint64_t>(free_clusters) * sectors_per_cluster * bytes_per_sector;
}

}  // namespace

// The source handle stays open until the return, so its size and type, once checked, belong to the
// very file that is copied. On success the staged file stays on disk and its path goes to the
// caller; no code here removes it later.
std::expected<fs::path, std::string> official_offline_copy(const fs::path& data_directory, const fs::path& chosen) {
  diagnostics::log_stage("official_offline_copy", "started");
  if (!has_msix_extension(chosen)) return fail("请选择 msix 格式的官方离线安装包");
  // Shared for reading only: nobody can write to the file while it is copied, and
  // a file someone is still writing is refused here rather than copied half.
  const UniqueHandle source(CreateFileW(chosen.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source) return fail("无法读取所选安装包");
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const auto size = size_of(source.get());
  if (!size || !GetFileInformationByHandleEx(source.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail("无法检查安装包");
  // The open flags above let a directory, or a link itself instead of its target, be opened, so
  // both can be recognised and refused here.
  const bool directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Only reparse points that stand for another name, such as symbolic links and junctions, count
  // as links; a file with another kind of reparse tag is not refused for it.
  const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
  if (directory || link || *size < 1 || *size > offline_copy_size_limit) return fail("所选安装包大小或类型无效");

  // Resolved before the space check, which has to measure the volume that will hold the copy, not
  // the one the chosen file is on.
  const auto installers = diagnostics::resolve_managed_directory(data_directory, L"installers");
  if (!installers) return std::unexpected(installers.error());
  const auto space = free_bytes(*installers);
  if (!space) return fail("无法检查磁盘空间");
  if (*space < *size) return fail("空间不足，无法暂存离线包");

  fs::path staged;
  UniqueHandle target;
  // Only a name collision leads to another try with new letters, 16 at most. Other errors would
  // likely repeat, so they end the loop with an empty target.
  for (int attempt = 0; attempt < 16 && !target; ++attempt) {
    const auto letters = diagnostics::win32::random_letters(6);
    if (!letters) break;
    staged = *installers / (L"offline-" + *letters + L".msix");
    // CREATE_NEW fails on an existing name, so an earlier copy is not overwritten. The share mode
    // of 0 keeps others from opening the file until the handle is closed.
    target = UniqueHandle(CreateFileW(staged.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // Until it is made permanent the staged file goes away with its handle, on any
  // failure below and if the process ends.
  if (!target || !set_delete_on_close(target.get(), true)) {
    // The file was created but could not be marked, so closing alone would leave it behind. The
    // handle must go first, because its share mode would make the deletion by name fail.
    if (target) {
      target.reset();
      DeleteFileW(staged.c_str());
    }
    return fail("无法暂存离线包");
  }
  if (!copy_all(source.get(), target.get())) return fail("无法复制离线包");
  // Measured on the staged file itself and held against the size taken before copying, so a copy
  // that came out shorter or longer is not kept.
  const auto staged_size = size_of(target.get());
  if (!staged_size) return fail("无法检查暂存文件");
  if (*staged_size != *size) return fail("复制期间安装包发生变化，请重新选择");
  // The flush comes before the mark is lifted: if it fails, the second call is skipped and the
  // file still disappears with its handle.
  if (!FlushFileBuffers(target.get()) || !set_delete_on_close(target.get(), false)) return fail("无法保存离线包");
  target.reset();
  diagnostics::log_stage("official_offline_copy", "completed");
  return staged;
}

}  // namespace tv::windows_app
