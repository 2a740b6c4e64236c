// Appending one record to operations.jsonl, with the cross-process lock and the
// rotation. Every file is opened relative to a handle of the log directory, and
// that handle is reached from the drive root one verified directory at a time.
#include <windows.h>
#include <winternl.h>

#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/log_file.hpp"
#include "diagnostics/log_lock_settings.hpp"
#include "diagnostics/open_relative_win32.hpp"
#include "diagnostics/random_id.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::diagnostics {
namespace {

using win32::UniqueHandle;

constexpr std::wstring_view current_name = L"operations.jsonl";
constexpr std::wstring_view previous_name = L"operations.previous.jsonl";
constexpr std::wstring_view lock_name = L"operations.lock";

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

IoError invalid_log_path() { return custom_error(IoErrorKind::InvalidInput, "Invalid log path"); }

using win32::status_error;

using win32::last_error;

// Attributes of the opened entry (GetFileInformationByHandle is slow under Wine).
std::expected<DWORD, IoError> handle_attributes(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return std::unexpected(last_error());
  return info.FileAttributes;
}

std::expected<std::wstring, IoError> final_path(HANDLE handle) {
  auto path = win32::final_path_name(handle);
  if (!path) return std::unexpected(os_error(static_cast<std::int32_t>(path.error())));
  return std::move(*path);
}

bool same_path_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The log directory, opened so that it cannot be renamed or deleted while held.
struct LogDirectory {
  UniqueHandle handle;
  std::wstring path;        // as given
  std::wstring final_path;  // as Windows reports the opened directory
};

std::expected<LogDirectory, IoError> open_log_directory(const std::filesystem::path& directory) {
  const WindowsPath parts = split_windows_path(directory.native());
  if (!parts.is_absolute() || !parts.has_only_names()) return std::unexpected(invalid_log_path());

  std::wstring partial = parts.root_text();
  UniqueHandle current(CreateFileW(partial.c_str(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE, share_all,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
  if (!current) return std::unexpected(last_error());

  // Each level is checked twice: through its handle (which is the link itself where
  // Windows opens reparse points as such) and by its path's own attributes.
  auto check_level = [](HANDLE handle, const std::wstring& path) -> std::expected<void, IoError> {
    const auto attributes = handle_attributes(handle);
    if (!attributes) return std::unexpected(attributes.error());
    if (!win32::is_plain_directory(*attributes)) return std::unexpected(invalid_log_path());
    const auto metadata = win32::entry_metadata(path);
    if (!metadata) return std::unexpected(os_error(static_cast<std::int32_t>(metadata.error())));
    if (!win32::is_plain_directory(metadata->dwFileAttributes)) return std::unexpected(invalid_log_path());
    return {};
  };
  if (auto checked = check_level(current.get(), partial); !checked) return std::unexpected(checked.error());

  for (std::size_t i = 0; i < parts.components.size(); ++i) {
    const bool last = i + 1 == parts.components.size();
    const std::wstring& name = parts.components[i].text;
    auto next = win32::open_relative(current.get(), name, FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                     last ? FILE_SHARE_READ | FILE_SHARE_WRITE : share_all, FILE_OPEN,
                                     FILE_DIRECTORY_FILE);
    if (!next) {
      if (next.error() == static_cast<NTSTATUS>(0xC0000103L)) return std::unexpected(invalid_log_path());  // not a directory
      return std::unexpected(status_error(next.error()));
    }
    if (partial.back() != L'\\') partial += L'\\';
    partial += name;
    if (auto checked = check_level(next->get(), partial); !checked) return std::unexpected(checked.error());
    current = std::move(*next);
  }
  auto reported = final_path(current.get());
  if (!reported) return std::unexpected(reported.error());
  return LogDirectory{std::move(current), directory.native(), std::move(*reported)};
}

// A log file must be a plain file with one name, and be the very entry of that name
// in the directory (a link that Windows opened through is refused).
std::expected<void, IoError> check_log_file(HANDLE file, const LogDirectory& directory, std::wstring_view name) {
  const auto attributes = handle_attributes(file);
  if (!attributes) return std::unexpected(attributes.error());
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return std::unexpected(last_error());
  if ((*attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || standard.NumberOfLinks != 1)
    return std::unexpected(invalid_log_path());
  const auto reported = final_path(file);
  if (!reported) return std::unexpected(reported.error());
  std::wstring expected = directory.final_path;
  if (expected.back() != L'\\') expected += L'\\';
  expected += name;
  if (!same_path_ignoring_case(*reported, expected)) return std::unexpected(invalid_log_path());
  return {};
}

std::expected<UniqueHandle, IoError> open_log_file(const LogDirectory& directory, std::wstring_view name,
                                                   ACCESS_MASK access, ULONG share, ULONG disposition) {
  auto file = win32::open_relative(directory.handle.get(), name, access | FILE_READ_ATTRIBUTES, share, disposition,
                                   FILE_NON_DIRECTORY_FILE);
  if (!file) {
    if (file.error() == static_cast<NTSTATUS>(0xC00000BAL)) return std::unexpected(invalid_log_path());  // a directory
    return std::unexpected(status_error(file.error()));
  }
  if (auto checked = check_log_file(file->get(), directory, name); !checked) return std::unexpected(checked.error());
  return std::move(*file);
}

bool is_not_found(const IoError& error) { return error.kind == IoErrorKind::NotFound; }

bool is_directory_or_link(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

std::wstring path_in(const LogDirectory& directory, std::wstring_view name) {
  std::wstring path = directory.path;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  return path;
}

// What one process keeps open between appends to one log directory, so that an
// append does not walk the path and check every file again:
// - the log directory, reached from the drive root one verified level at a time
//   and held without delete sharing, so that it cannot be renamed, replaced or
//   deleted meanwhile; every file is opened relative to it;
// - operations.lock, held without delete sharing, so that it stays the entry
//   that the other process locks;
// - operations.jsonl as last checked and written. The other process can rename it
//   (rotation) and anyone can put something else in its place, so every append
//   compares it with the directory entry again before writing; it is never held
//   once it has reached the rotation size, and a rotation moves a held previous
//   generation aside before deleting it, so that a handle kept by an idle process
//   never blocks the other one's rotation.
struct OpenLog {
  std::wstring path;  // the log directory as given
  LogDirectory directory;
  UniqueHandle lock_file;
  UniqueHandle current;
  std::uint64_t written_end = 0;  // size of `current` after this process's last line
};

void delete_leftover_generations(const LogDirectory& directory);

std::expected<OpenLog, IoError> open_log(const std::filesystem::path& log_directory) {
  auto directory = open_log_directory(log_directory);
  if (!directory) return std::unexpected(directory.error());

  for (std::wstring_view name : {current_name, previous_name, lock_name}) {
    const auto metadata = win32::entry_metadata(path_in(*directory, name));
    if (metadata && is_directory_or_link(metadata->dwFileAttributes)) return std::unexpected(invalid_log_path());
  }

  auto lock_file = open_log_file(*directory, lock_name, FILE_READ_DATA | FILE_WRITE_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF);
  if (!lock_file) return std::unexpected(lock_file.error());
  delete_leftover_generations(*directory);
  return OpenLog{log_directory.native(), std::move(*directory), std::move(*lock_file), {}, 0};
}

// Holds the whole of operations.lock exclusively until destroyed.
class HeldLogLock {
 public:
  explicit HeldLogLock(HANDLE file) : file_(file) {}
  ~HeldLogLock() {
    OVERLAPPED whole{};
    UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &whole);
  }
  HeldLogLock(const HeldLogLock&) = delete;
  HeldLogLock& operator=(const HeldLogLock&) = delete;

 private:
  HANDLE file_;
};

bool try_lock(HANDLE file) {
  for (int attempt = 0; attempt < log_lock_tries; ++attempt) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) return true;
    log_lock_refused(attempt);
    std::this_thread::sleep_for(log_lock_retry_wait);
  }
  return false;
}

std::expected<void, IoError> rename_in_directory(HANDLE file, const LogDirectory& directory, std::wstring_view name) {
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = directory.handle.get();
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (status < 0) return std::unexpected(status_error(status));
  return {};
}

// A generation moved aside for deletion: operations.previous.jsonl, ".", the
// random token and ".deleted".
constexpr std::wstring_view deleted_suffix = L".deleted";

bool is_deleted_generation_name(std::wstring_view name) {
  if (!name.starts_with(previous_name) || !name.ends_with(deleted_suffix)) return false;
  name.remove_prefix(previous_name.size());
  name.remove_suffix(deleted_suffix.size());
  return name.size() > 1 && name.front() == L'.';
}

// Marks an opened generation for deletion. A read-only attribute (set by a copy or
// backup tool, or by the user) would refuse the deletion for good: it is cleared
// first, since the file is the log's own and about to go.
std::expected<void, IoError> delete_generation(HANDLE file) {
  const auto attributes = handle_attributes(file);
  if (!attributes) return std::unexpected(attributes.error());
  if ((*attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = *attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) return std::unexpected(last_error());
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
    return std::unexpected(last_error());
  return {};
}

// Deletes the generations that an earlier rotation moved aside but could not
// delete (the deletion failed, or the process ended in between); each would
// otherwise stay for good. Failures are left for the next try.
void delete_leftover_generations(const LogDirectory& directory) {
  std::wstring pattern(previous_name);
  pattern += L".*";
  pattern += deleted_suffix;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(path_in(directory, pattern).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (is_deleted_generation_name(found.cFileName) && !is_directory_or_link(found.dwFileAttributes))
      names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const auto& name : names) {
    // Opened relative to the held directory, a link as itself and never a directory.
    auto file = win32::open_relative(directory.handle.get(), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all,
                                        FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (file) (void)delete_generation(file->get());
  }
}

// Deletes operations.previous.jsonl. A process may still hold it open from the time
// it was the current generation; a deleted file keeps its name until the last
// handle closes, so it is first given a name of its own.
std::expected<void, IoError> delete_previous(const LogDirectory& directory) {
  auto previous = open_log_file(directory, previous_name, DELETE | FILE_WRITE_ATTRIBUTES, share_all, FILE_OPEN);
  if (!previous) return is_not_found(previous.error()) ? std::expected<void, IoError>{}
                                                       : std::unexpected(previous.error());
  const auto token = try_random_identifier();
  if (!token) return std::unexpected(custom_error(IoErrorKind::Other, "Log rotation failed"));
  std::wstring aside(previous_name);
  aside += L".";
  aside.append(token->begin(), token->end());
  aside += deleted_suffix;
  if (auto renamed = rename_in_directory(previous->get(), directory, aside); !renamed)
    return std::unexpected(renamed.error());
  return delete_generation(previous->get());
}

std::expected<void, IoError> rotate(const LogDirectory& directory) {
  delete_leftover_generations(directory);
  if (auto deleted = delete_previous(directory); !deleted) return std::unexpected(deleted.error());
  auto current = open_log_file(directory, current_name, DELETE, share_all, FILE_OPEN);
  if (!current) return std::unexpected(current.error());
  return rename_in_directory(current->get(), directory, previous_name);
}

// Size, link count and deletion state of an open file.
std::expected<FILE_STANDARD_INFO, IoError> standard_info(HANDLE file) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return std::unexpected(last_error());
  return standard;
}

// Appends the line to operations.jsonl while this process holds operations.lock.
std::expected<void, IoError> append_held(OpenLog& log, std::string line) {
  // Re-checked at every append: what the other process, or anyone who can write the
  // directory, may have changed since the last one. Only the attributes and the size
  // of operations.jsonl are read by its path: the files are opened and written
  // relative to the held directory. operations.previous.jsonl is checked again when
  // a rotation opens it.
  bool current_exists = false;
  std::uint64_t current_size = 0;
  if (const auto metadata = win32::entry_metadata(path_in(log.directory, current_name))) {
    if (is_directory_or_link(metadata->dwFileAttributes)) return std::unexpected(invalid_log_path());
    current_exists = true;
    current_size = (static_cast<std::uint64_t>(metadata->nFileSizeHigh) << 32) | metadata->nFileSizeLow;
  }

  // Rotation, by the size of the entry itself.
  if (current_exists && current_size >= log_rotation_bytes) {
    log.current.reset();
    if (auto rotated = rotate(log.directory); !rotated) return std::unexpected(rotated.error());
    current_exists = false;
  }

  // The held file is written only while it is that entry: the same size, one name
  // and not being deleted. Otherwise the entry is opened (or created) and checked.
  std::uint64_t size = 0;
  if (log.current) {
    const auto held = standard_info(log.current.get());
    if (held && current_exists && !held->DeletePending && held->NumberOfLinks == 1 &&
        static_cast<std::uint64_t>(held->EndOfFile.QuadPart) == current_size) {
      size = current_size;
    } else {
      log.current.reset();
    }
  }
  if (!log.current) {
    auto file = open_log_file(log.directory, current_name, FILE_READ_DATA | FILE_APPEND_DATA, share_all, FILE_OPEN_IF);
    if (!file) return std::unexpected(file.error());
    const auto opened = standard_info(file->get());
    if (!opened) return std::unexpected(opened.error());
    log.current = std::move(*file);
    size = static_cast<std::uint64_t>(opened->EndOfFile.QuadPart);
    log.written_end = 0;
  }

  if (size > 0 && size != log.written_end) {
    // A line left unfinished (by a crash or a full disk) stays a line of its own.
    char last = '\n';
    DWORD read = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    if (!ReadFile(log.current.get(), &last, 1, &read, &at)) return std::unexpected(last_error());
    if (read == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(size & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(size >> 32);
  DWORD written = 0;
  if (!WriteFile(log.current.get(), line.data(), static_cast<DWORD>(line.size()), &written, &at))
    return std::unexpected(last_error());
  if (written != line.size()) return std::unexpected(custom_error(IoErrorKind::WriteZero, "failed to write whole buffer"));
  log.written_end = size + written;
  // A file due for rotation is not kept: the other process may be the one to move it.
  if (log.written_end >= log_rotation_bytes) log.current.reset();
  return {};
}

std::expected<void, IoError> append_locked(std::optional<OpenLog>& log, const std::filesystem::path& log_directory,
                                           std::string line) {
  if (log && log->path != log_directory.native()) log.reset();
  if (!log) {
    auto opened = open_log(log_directory);
    if (!opened) return std::unexpected(opened.error());
    log = std::move(*opened);
  }
  if (!try_lock(log->lock_file.get())) return std::unexpected(custom_error(IoErrorKind::WouldBlock, "Log is busy"));
  std::expected<void, IoError> appended;
  {
    HeldLogLock held(log->lock_file.get());
    appended = append_held(*log, std::move(line));
  }
  // After a failure nothing is trusted: the next append opens and checks everything again.
  if (!appended) log.reset();
  return appended;
}

// One lock and one set of open log files for all appends of the process.
std::mutex append_lock;
std::optional<OpenLog> open_log_files;

}  // namespace

std::expected<void, IoError> append_event(const std::filesystem::path& log_directory, const Event& record) {
  try {
    auto line = serialize_event(record);
    if (!line) return std::unexpected(custom_error(IoErrorKind::InvalidData, "Log record not serialisable"));
    line->push_back('\n');
    std::lock_guard guard(append_lock);
    return append_locked(open_log_files, log_directory, std::move(*line));
  } catch (const std::exception&) {
    return std::unexpected(custom_error(IoErrorKind::Other, "Log append failed"));
  }
}

void release_log_files() {
  std::lock_guard guard(append_lock);
  open_log_files.reset();
}

}  // namespace tv::diagnostics
