/*
 * Examines and moves component files through Win32 calls. check_download_path judges what stands
 * at a path, verify_downloaded_file compares content with a manifest entry, and rename_with_retry
 * puts a file in place. They share no state, and the first two change nothing on disk. Those two
 * fail with a message for the user, the rename with the system error.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "diagnostics/win32_handle.hpp"
#include "download/download_files.hpp"
#include "download/file_hash.hpp"

namespace tv::download {
namespace {

namespace win32 = diagnostics::win32;

// The reparse tag of an entry, read without following it; none when it cannot be read.
std::optional<DWORD> reparse_tag(const std::wstring& path) {
  // Backup semantics let directories be opened as well, and the reparse flag opens the link itself
  // instead of its target. Asking for attributes alone, with full sharing, avoids clashes with
  // programs using the file.
  const win32::UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                               nullptr));
  if (!handle) return std::nullopt;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
  return info.ReparseTag;
}

bool is_retryable_rename_error(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

std::string lower_case(std::string text) {
  // Only A to Z change, independent of the locale, which is enough for hexadecimal digits.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return text;
}

}  // namespace

std::expected<void, std::string> check_download_path(const std::filesystem::path& path) {
  const auto facts = win32::entry_metadata(path.wstring());
  if (!facts) {
    if (win32::is_not_found(facts.error())) return {};
    return std::unexpected("无法检查下载路径");
  }
  const DWORD attributes = facts->dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected("下载路径不是普通文件，已停止写入");
  // Not every reparse point is a link: cloud placeholder files carry a tag too. Only tags that
  // stand for another name, such as symbolic links, are refused.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const std::optional<DWORD> tag = reparse_tag(path.wstring());
    if (!tag) return std::unexpected("无法检查下载路径");
    if (IsReparseTagNameSurrogate(*tag)) return std::unexpected("下载路径不是普通文件，已停止写入");
  }
  return {};
}

std::expected<void, std::string> verify_downloaded_file(const std::filesystem::path& path, const Component& component) {
  // Sharing only reads keeps writers out, and the one handle serves both size and hash, so both
  // describe the same content.
  const win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::unexpected("无法读取下载文件");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected("无法检查文件大小");
  if (static_cast<std::uint64_t>(size.QuadPart) != component.bytes) return std::unexpected("下载文件不完整");
  const auto digest = hash_open_file(file.get());
  if (!digest) return std::unexpected("无法校验文件");
  if (*digest != lower_case(component.sha256)) return std::unexpected("下载文件校验失败，请重新下载");
  return {};
}

std::expected<void, diagnostics::IoError> rename_with_retry(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  for (;;) {
    if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    // Read directly after the failed move, before another call can overwrite it.
    const DWORD code = GetLastError();
    const diagnostics::IoError error = diagnostics::os_error(static_cast<std::int32_t>(code));
    if (!is_retryable_rename_error(code)) return std::unexpected(error);
    // The cast drops fractions: 4.9 seconds count as 4 and allow another try, while 5.0 gives up.
    // With 100 ms pauses that is at most about 50 tries.
    if (duration_cast<seconds>(steady_clock::now() - start).count() > 4) return std::unexpected(error);
    // Another program's hold on a name that is already taken will not go away by
    // waiting: replacing it is not ours to force.
    if (win32::followed_metadata(destination.wstring())) return std::unexpected(error);
    // Reached only when the error may pass, time is left and the destination was not found.
    std::this_thread::sleep_for(milliseconds(100));
  }
}

}  // namespace tv::download
