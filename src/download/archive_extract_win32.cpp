// Component extraction with Win32 files. Every path inside the temporary directory
// is used in its extended-length form ("\\?\"), so that deep trees are not cut at
// MAX_PATH and no entry name is ever read as a DOS device.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "download/archive_extract.hpp"
#include "download/archive_reader.hpp"
#include "download/archive_rules.hpp"

namespace tv::download {
namespace {

using diagnostics::win32::UniqueHandle;

// Entry data goes to disk in writes of up to this size.
constexpr std::size_t kWriteChunk = 4 * 1024 * 1024;
// Small reads (headers, small entries) are served from a window of this size.
constexpr std::size_t kReadWindow = 256 * 1024;

std::optional<std::wstring> full_path(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

// "\\?\C:\...", "\\?\UNC\server\share\..." for a full path.
std::wstring extended_length(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The archive file, read through a window so that the many small reads of headers
// and small entries cost one system call per window, and large reads go straight
// into the caller's buffer.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource(UniqueHandle file, std::uint64_t size) : file_(std::move(file)), size_(size), window_(kReadWindow) {}

  [[nodiscard]] std::uint64_t size() const override { return size_; }

  [[nodiscard]] bool read_at(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    if (offset >= window_offset_ && offset - window_offset_ <= window_length_ &&
        out.size() <= window_length_ - (offset - window_offset_)) {
      if (!out.empty()) std::memcpy(out.data(), window_.data() + (offset - window_offset_), out.size());
      return true;
    }
    if (out.size() >= window_.size()) return read_exact(offset, out);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - offset));
    window_length_ = 0;
    if (!read_exact(offset, std::span(window_).first(length))) return false;
    window_offset_ = offset;
    window_length_ = length;
    std::memcpy(out.data(), window_.data(), out.size());
    return true;
  }

 private:
  bool read_exact(std::uint64_t offset, std::span<std::byte> out) {
    while (!out.empty()) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file_.get(), out.data(), want, &got, &at) || got == 0) return false;
      offset += got;
      out = out.subspan(got);
    }
    return true;
  }

  UniqueHandle file_;
  std::uint64_t size_;
  std::vector<std::byte> window_;
  std::uint64_t window_offset_ = 0;
  std::size_t window_length_ = 0;
};

// Deletes a directory tree; links and junctions inside are removed, never followed.
void remove_tree(const std::wstring& directory) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = directory + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if (diagnostics::win32::is_plain_directory(attributes)) {
        remove_tree(child);
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(child.c_str());
      } else {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(directory.c_str());
}

// The temporary extraction directory: deleted with everything in it unless the
// extraction moved it into place.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::wstring path) : path_(std::move(path)) {}
  ~TemporaryDirectory() {
    if (!path_.empty()) remove_tree(path_);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  [[nodiscard]] const std::wstring& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::wstring path_;
};

// ".tmp" and six letters or digits drawn from the system generator without bias.
std::optional<std::wstring> temporary_name() {
  static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = L".tmp";
  while (name.size() < 10) {
    std::array<unsigned char, 16> bytes{};
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
      return std::nullopt;
    for (unsigned char b : bytes)
      if (b < 248 && name.size() < 10) name.push_back(kAlphabet[b % 62]);
  }
  return name;
}

bool is_existing_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && diagnostics::win32::is_plain_directory(attributes);
}

// Creates a directory and its missing ancestors; an existing directory is fine.
bool create_directories(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return is_existing_directory(path);
  if (error != ERROR_PATH_NOT_FOUND) return is_existing_directory(path);
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos || separator == 0) return false;
  if (!create_directories(path.substr(0, separator))) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && is_existing_directory(path));
}

// Directories made inside the temporary directory, so that the files of one folder
// do not ask the file system for it again.
class DirectoryMaker {
 public:
  explicit DirectoryMaker(std::wstring top) : top_(std::move(top)) {}

  // `relative` joined to the top, with its ancestors.
  bool make(const std::wstring& relative) {
    if (relative.empty() || made_.contains(relative)) return true;
    if (!create_directories(top_ + L"\\" + relative)) return false;
    for (std::size_t end = relative.size(); end != std::wstring::npos && end > 0; end = relative.find_last_of(L'\\', end - 1))
      if (!made_.insert(relative.substr(0, end)).second) break;
    return true;
  }

 private:
  std::wstring top_;
  std::unordered_set<std::wstring> made_;
};

std::unexpected<std::string> failure(const char* text) { return std::unexpected(std::string(text)); }

// Copies one entry into a new file: at most the declared size + 1 bytes are read,
// and the copy must come to the declared size exactly.
std::expected<void, std::string> write_entry(const ArchiveEntry& entry, EntryReader& reader, const std::wstring& path,
                                             std::vector<std::byte>& buffer) {
  const UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return failure("资源包路径重复或无法写入");

  const std::uint64_t budget = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
  std::uint64_t copied = 0;
  while (copied < budget) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), budget - copied));
    const auto count = reader.read(std::span(buffer).first(want));
    if (!count) return failure("解压失败");
    if (*count == 0) break;
    std::size_t written = 0;
    while (written < *count) {
      DWORD done = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(*count - written, 1u << 30));
      if (!WriteFile(file.get(), buffer.data() + written, piece, &done, nullptr) || done == 0) return failure("解压失败");
      written += done;
    }
    copied += *count;
  }
  if (copied != entry.size) return failure("资源包文件长度不符");
  if (!FlushFileBuffers(file.get())) return failure("无法保存解压文件，请检查磁盘空间");
  return {};
}

// The final move of the extracted directory: the platform rename, retried every
// 100 ms while it fails with access denied (5), a sharing violation (32) or a lock
// violation (33), for as long as the destination does not exist and no more than
// four whole seconds have passed since the first attempt.
std::expected<void, diagnostics::IoError> rename_with_retry(const std::wstring& source, const std::wstring& destination) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
      return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(error)));
    if ((GetTickCount64() - start) / 1000 > 4) return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(error)));
    if (diagnostics::win32::followed_metadata(destination)) return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(error)));
    Sleep(100);
  }
}

}  // namespace

std::expected<void, std::string> extract_component_archive(const std::filesystem::path& archive,
                                                           const std::filesystem::path& target, std::uint64_t limit) {
  // 1. An existing target is never overwritten; a lookup that fails counts as absent.
  const std::optional<std::wstring> full_target = full_path(target.native());
  if (full_target && diagnostics::win32::followed_metadata(extended_length(*full_target))) {
    return failure("目标版本目录已存在，已停止覆盖");
  }
  // 2. The parent, which will hold the temporary directory.
  if (!full_target) return failure("目标目录无效");
  const auto parent_and_name = diagnostics::split_final_name(*full_target);
  if (!parent_and_name) return failure("目标目录无效");
  const std::wstring final_target = extended_length(*full_target);
  // A parent that is a root keeps its separator ("C:\"), any other has none.
  const std::wstring parent = extended_length(parent_and_name->parent);

  // 3. The parent with its missing ancestors.
  if (!create_directories(parent)) return failure("无法创建组件目录");

  // 4. The temporary directory beside the target.
  std::optional<TemporaryDirectory> temporary;
  for (int attempt = 0; attempt < 8 && !temporary; ++attempt) {
    const auto name = temporary_name();
    if (!name) break;
    const std::wstring path = diagnostics::join_windows_path(parent, *name);
    if (CreateDirectoryW(path.c_str(), nullptr))
      temporary.emplace(path);
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (!temporary) return failure("无法准备解压目录");

  // 5, 6. The archive and its directory.
  UniqueHandle file(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER archive_size{};
  if (!file || !GetFileSizeEx(file.get(), &archive_size)) return failure("无法打开资源包");
  FileByteSource source(std::move(file), static_cast<std::uint64_t>(archive_size.QuadPart));
  const auto entries = read_archive_directory(source);
  if (!entries) return std::unexpected(entries.error());

  // 7. The entry count.
  if (entries->size() > kMaxArchiveEntries) return failure("资源包文件数量超出限制");

  // 8. Every entry opens, and the declared sizes stay within the limit.
  std::uint64_t total = 0;
  for (const ArchiveEntry& entry : *entries) {
    if (auto reader = open_archive_entry(source, entry); !reader) return std::unexpected(reader.error());
    if (auto added = add_declared_size(total, entry.size, limit); !added) return std::unexpected(added.error());
  }

  // 9. Room for all of it on the temporary directory's volume.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(temporary->path().c_str(), &available, nullptr, nullptr)) return failure("无法检查解压磁盘空间");
  if (available.QuadPart < total) return failure("解压磁盘空间不足");

  // 10. Every entry, in directory order.
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, std::max<std::uint64_t>(total, 1))));
  DirectoryMaker directories(temporary->path());
  std::uint64_t written_total = 0;
  for (const ArchiveEntry& entry : *entries) {
    auto reader = open_archive_entry(source, entry);
    if (!reader) return std::unexpected(reader.error());
    const auto relative = entry_output_path(entry);
    if (!relative) return std::unexpected(relative.error());
    if (auto added = add_declared_size(written_total, entry.size, limit); !added) return std::unexpected(added.error());

    if (entry.is_directory()) {
      if (!directories.make(*relative)) return failure("无法创建组件目录");
      continue;
    }
    const std::size_t separator = relative->find_last_of(L'\\');
    if (separator != std::wstring::npos && !directories.make(relative->substr(0, separator)))
      return failure("无法创建组件目录");
    const std::wstring output = relative->empty() ? temporary->path() : temporary->path() + L"\\" + *relative;
    if (auto copied = write_entry(entry, *reader, output, buffer); !copied) return std::unexpected(copied.error());
  }

  // 11. Into place in one rename.
  if (auto moved = rename_with_retry(temporary->path(), final_target); !moved) {
    const std::string code = moved.error().os_code ? std::to_string(*moved.error().os_code) : std::string("-1");
    return std::unexpected("无法完成组件解压（系统错误 " + code + "）");
  }
  temporary->release();
  return {};
}

}  // namespace tv::download
