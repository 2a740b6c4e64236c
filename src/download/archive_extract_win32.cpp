// Component extraction with Win32 files. Every path inside the temporary directory
// is used in its extended-length form ("\\?\"), so that deep trees are not cut at
// MAX_PATH and no entry name is ever read as a DOS device.
#include <windows.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "diagnostics/temporary_names.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "download/archive_extract.hpp"
#include "download/archive_reader.hpp"
#include "download/archive_rules.hpp"
#include "download/download_files.hpp"

namespace tv::download {
namespace {

using diagnostics::win32::UniqueHandle;

// Entries are checked and their files created one after the other, in directory
// order; the data of each (inflate, write, flush to disk) is copied on up to this
// many threads, so that large entries inflate side by side and the flushes of many
// small files overlap. At most this many created files wait for a thread at once.
constexpr unsigned kCopyThreads = 8;
constexpr std::size_t kMaxWaitingCopies = 64;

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

// The archive file, read at explicit offsets: safe from several threads at once.
class ArchiveFile {
 public:
  ArchiveFile(UniqueHandle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  [[nodiscard]] std::uint64_t size() const { return size_; }

  [[nodiscard]] bool read_exact(std::uint64_t offset, std::span<std::byte> out) const {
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

 private:
  UniqueHandle file_;
  std::uint64_t size_;
};

// One thread's view of the archive, read through a window so that the many small
// reads of headers and small entries cost one system call per window, while large
// reads go straight into the caller's buffer.
class WindowedSource final : public ByteSource {
 public:
  explicit WindowedSource(const ArchiveFile& file) : file_(file), window_(kReadWindow) {}

  [[nodiscard]] std::uint64_t size() const override { return file_.size(); }

  [[nodiscard]] bool read_at(std::uint64_t offset, std::span<std::byte> out) override {
    const std::uint64_t size = file_.size();
    if (offset > size || out.size() > size - offset) return false;
    if (offset >= window_offset_ && offset - window_offset_ <= window_length_ &&
        out.size() <= window_length_ - (offset - window_offset_)) {
      if (!out.empty()) std::memcpy(out.data(), window_.data() + (offset - window_offset_), out.size());
      return true;
    }
    if (out.size() >= window_.size()) return file_.read_exact(offset, out);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size - offset));
    window_length_ = 0;
    if (!file_.read_exact(offset, std::span(window_).first(length))) return false;
    window_offset_ = offset;
    window_length_ = length;
    std::memcpy(out.data(), window_.data(), out.size());
    return true;
  }

 private:
  const ArchiveFile& file_;
  std::vector<std::byte> window_;
  std::uint64_t window_offset_ = 0;
  std::size_t window_length_ = 0;
};

// The temporary extraction directory: deleted with everything in it unless the
// extraction moved it into place.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::wstring path) : path_(std::move(path)) {}
  ~TemporaryDirectory() {
    if (!path_.empty()) (void)diagnostics::win32::remove_tree(path_);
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
  const auto letters = diagnostics::win32::random_letters(6);
  if (!letters) return std::nullopt;
  return L".tmp" + *letters;
}

// A directory, or a link to one: the target's parent may be reached through one.
bool is_existing_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

// Copies one entry's data into its new file, reading at most the declared size + 1
// bytes; the copy must come to the declared size exactly. Then flushes the file.
std::expected<void, std::string> copy_entry(const ArchiveEntry& entry, EntryReader& reader, HANDLE file,
                                            std::vector<std::byte>& buffer) {
  const std::uint64_t budget = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
  const std::size_t wanted_buffer = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, budget));
  if (buffer.size() < wanted_buffer) buffer.resize(wanted_buffer);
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
      if (!WriteFile(file, buffer.data() + written, piece, &done, nullptr) || done == 0) return failure("解压失败");
      written += done;
    }
    copied += *count;
  }
  if (copied != entry.size) return failure("资源包文件长度不符");
  if (!FlushFileBuffers(file)) return failure("无法保存解压文件，请检查磁盘空间");
  return {};
}

// Copies the data of created files on threads of its own. The outcome is what
// copying each entry right after creating its file would give: the failure of the
// earliest entry, in directory order, wins.
class EntryCopier {
 public:
  explicit EntryCopier(const ArchiveFile& archive) : archive_(archive) {}
  ~EntryCopier() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  EntryCopier(const EntryCopier&) = delete;
  EntryCopier& operator=(const EntryCopier&) = delete;

  // `entry` must outlive the copier.
  void submit(std::size_t index, const ArchiveEntry& entry, UniqueHandle file) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < kMaxWaitingCopies; });
    waiting_.push_back(Job{index, &entry, std::move(file)});
    ++unfinished_;
    if (threads_.size() < kCopyThreads && threads_.size() < waiting_.size() + busy_) {
      threads_.emplace_back([this] { run(); });
    }
    work_.notify_one();
  }

  // Whether a copy has failed already: the extraction need not go on.
  [[nodiscard]] bool failed() {
    std::lock_guard lock(mutex_);
    return first_failure_.has_value();
  }

  // Waits for every submitted copy; the text of the earliest failed one.
  [[nodiscard]] std::optional<std::string> finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    if (!first_failure_) return std::nullopt;
    return first_failure_->second;
  }

 private:
  struct Job {
    std::size_t index;
    const ArchiveEntry* entry;
    UniqueHandle file;
  };

  void run() {
    WindowedSource source(archive_);
    std::vector<std::byte> buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      ++busy_;
      room_.notify_one();
      const bool skip = first_failure_ && first_failure_->first < job.index;
      lock.unlock();
      std::expected<void, std::string> copied;
      if (!skip) {
        auto reader = open_archive_entry(source, *job.entry);
        copied = reader ? copy_entry(*job.entry, *reader, job.file.get(), buffer)
                        : std::expected<void, std::string>(std::unexpected(reader.error()));
      }
      job.file.reset();
      lock.lock();
      --busy_;
      if (!copied && (!first_failure_ || job.index < first_failure_->first))
        first_failure_.emplace(job.index, copied.error());
      if (--unfinished_ == 0) done_.notify_all();
    }
  }

  const ArchiveFile& archive_;
  std::mutex mutex_;
  std::condition_variable work_, room_, done_;
  std::deque<Job> waiting_;
  std::size_t unfinished_ = 0;
  std::size_t busy_ = 0;
  std::optional<std::pair<std::size_t, std::string>> first_failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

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
  const ArchiveFile archive_file(std::move(file), static_cast<std::uint64_t>(archive_size.QuadPart));
  WindowedSource source(archive_file);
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
  DirectoryMaker directories(temporary->path());
  // Declared after the temporary directory: every file is closed before the
  // directory is deleted.
  EntryCopier copier(archive_file);
  // A failure of an entry counts only when no earlier entry's copy failed.
  const auto fail_at = [&](std::string text) -> std::unexpected<std::string> {
    if (auto earlier = copier.finish()) return std::unexpected(std::move(*earlier));
    return std::unexpected(std::move(text));
  };
  std::uint64_t written_total = 0;
  for (std::size_t index = 0; index < entries->size() && !copier.failed(); ++index) {
    const ArchiveEntry& entry = (*entries)[index];
    if (auto reader = open_archive_entry(source, entry); !reader) return fail_at(reader.error());
    const auto relative = entry_output_path(entry);
    if (!relative) return fail_at(relative.error());
    if (auto added = add_declared_size(written_total, entry.size, limit); !added) return fail_at(added.error());

    if (entry.is_directory()) {
      if (!directories.make(*relative)) return fail_at("无法创建组件目录");
      continue;
    }
    const std::size_t separator = relative->find_last_of(L'\\');
    if (separator != std::wstring::npos && !directories.make(relative->substr(0, separator)))
      return fail_at("无法创建组件目录");
    const std::wstring output = relative->empty() ? temporary->path() : temporary->path() + L"\\" + *relative;
    UniqueHandle created(CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created) return fail_at("资源包路径重复或无法写入");
    copier.submit(index, entry, std::move(created));
  }
  if (auto failed = copier.finish()) return std::unexpected(std::move(*failed));

  // 11. Into place in one rename.
  if (auto moved = rename_with_retry(std::filesystem::path(temporary->path()), std::filesystem::path(final_target)); !moved) {
    const std::string code = moved.error().os_code ? std::to_string(*moved.error().os_code) : std::string("-1");
    return std::unexpected("无法完成组件解压（系统错误 " + code + "）");
  }
  temporary->release();
  return {};
}

}  // namespace tv::download
