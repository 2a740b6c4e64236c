// Atomic write on Windows: a create-new temporary beside the target, an optional
// private access list, flush, then ReplaceFileW (or a write-through MoveFileExW in
// private mode) with retries on sharing and lock violations.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "atomic/atomic_write.hpp"
#include "atomic/atomic_write_rules.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::atomic {
namespace {

namespace fs = std::filesystem;
using diagnostics::IoError;
using diagnostics::utf16_to_utf8_lossy;
using diagnostics::utf8_to_utf16_lossy;

// Shared by all writes in the process, so two threads that write the same target at the same clock
// reading still get different names.
std::atomic<std::uint64_t> temporary_counter{0};

using diagnostics::win32::last_error;

AtomicWriteError failed(fs::path path, std::string_view stage, IoError error, std::uint32_t attempts = 1) {
  return AtomicWriteError{AtomicWriteError::FailedStage{std::move(path), std::string(stage), std::move(error), attempts}};
}

AtomicWriteError invalid(std::string message) { return AtomicWriteError{AtomicWriteError::InvalidTarget{std::move(message)}}; }

void report(const StageCallback& callback, std::string_view stage, std::string_view status, std::uint32_t attempt,
            std::optional<std::int32_t> code = std::nullopt) {
  // An empty callback is allowed; calling an empty `std::function` would throw.
  if (callback) callback(stage, status, attempt, code);
}

using diagnostics::win32::UniqueHandle;

// The temporary from its creation until the replacement consumes it: closed and
// deleted when the write gives up, unless told to keep it.
class Temporary {
 public:
  // Takes over the handle; from here on the caller must not close it.
  Temporary(fs::path path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    // Closing comes first, because a deleted file stays in the folder until its last handle is
    // closed.
    close();
    if (!consumed_) DeleteFileW(path_.c_str());
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] HANDLE handle() const { return handle_.get(); }
  void close() { handle_.reset(); }
  // The file now is the target, or must stay where it is.
  void consumed() { consumed_ = true; }

 private:
  fs::path path_;
  UniqueHandle handle_;
  bool consumed_ = false;
};

// Creates `directory` and every missing ancestor.
std::optional<IoError> create_directory_tree(const fs::path& directory) {
  // A relative target such as `a.txt` has an empty parent: the current directory is used and
  // nothing needs creating.
  if (directory.empty()) return std::nullopt;
  if (CreateDirectoryW(directory.c_str(), nullptr)) return std::nullopt;
  DWORD error = GetLastError();
  // Only a missing ancestor leads upwards; other errors, among them "already exists", go straight
  // to the attribute check below.
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
    const fs::path parent = directory.parent_path();
    // A root is its own parent, so without this test a missing drive would recurse without end.
    if (parent != directory) {
      if (auto failure = create_directory_tree(parent)) return failure;
      if (CreateDirectoryW(directory.c_str(), nullptr)) return std::nullopt;
      error = GetLastError();
    }
  }
  // A directory that was there before, or that another process made in the meantime, counts as
  // success. If a plain file has the name, the creation error saved in `error` is returned, since
  // this call may overwrite the thread's last error.
  const DWORD attributes = GetFileAttributesW(directory.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return diagnostics::os_error(static_cast<std::int32_t>(error));
}

// String form of the current process user's SID.
std::expected<std::wstring, IoError> current_user_sid() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return std::unexpected(last_error());
  // Owned at once, so each return below closes the token.
  UniqueHandle token(raw_token);
  DWORD size = 0;
  // Expected to fail: with no buffer it only reports the size needed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(last_error());
  // Units of 64 bits give the alignment that the pointer inside TOKEN_USER needs. The size is
  // rounded up: 44 bytes become (44 + 7) / 8 = 6 units, or 48 bytes.
  std::vector<std::uint64_t> buffer((size + 7) / 8, 0);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::unexpected(last_error());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::unexpected(last_error());
  // Copied before LocalFree releases the text that Windows allocated.
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// Private mode: SYSTEM and the current user only, nothing inherited.
std::optional<AtomicWriteError> protect(const Temporary& temporary) {
  auto sid = current_user_sid();
  if (!sid) return failed(temporary.path(), "resolve_user", sid.error());
  // A SID string and the list text around it are plain ASCII, so the lossy conversions lose
  // nothing here.
  const std::wstring sddl = utf8_to_utf16_lossy(private_access_sddl(utf16_to_utf8_lossy(*sid)));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return failed(temporary.path(), "prepare_private_acl", last_error());
  // Through the handle that created the file: set by name, the list could land on
  // whatever another process had meanwhile put under that name.
  const BOOL set = SetKernelObjectSecurity(temporary.handle(),
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
  // Read before LocalFree, which may change the last error; the value matters only when `set` is
  // zero.
  const IoError error = last_error();
  LocalFree(descriptor);
  if (!set) return failed(temporary.path(), "protect_temporary", error);
  return std::nullopt;
}

std::optional<IoError> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so large contents go in pieces of at most 1 GiB; 3 GiB need
    // at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    // A call that succeeds without writing anything would otherwise keep this loop running
    // forever.
    if (written == 0) return diagnostics::custom_error(diagnostics::IoErrorKind::WriteZero, "failed to write whole buffer");
    // Moves on by what was really written, so a partial write continues at the right byte.
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

// The target's attributes, following links; none when they cannot be read.
std::optional<std::uint32_t> followed_attributes(const fs::path& target) {
  const auto info = diagnostics::win32::followed_metadata(target.native());
  if (!info) return std::nullopt;
  return info->dwFileAttributes;
}

// One replacement attempt; the error of the call that decides.
std::optional<IoError> replace_once(const fs::path& target, const fs::path& temporary, bool private_acl) {
  // A rename keeps the temporary's own access list. ReplaceFileW would carry the old target's list
  // over to the new file and undo what `protect` has set.
  if (private_acl) {
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
    return last_error();
  }
  if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr)) return std::nullopt;
  const DWORD error = GetLastError();
  // Other codes go back unchanged, so that replace_verdict can recognise a sharing violation or a
  // denied access.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_NOT_SUPPORTED)
    return diagnostics::os_error(static_cast<std::int32_t>(error));
  // No target to replace (or no replace support there): a plain rename instead.
  if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  // Once the rename has been tried, its error is the one reported, not that of ReplaceFileW.
  return last_error();
}

std::uint64_t unix_nanoseconds() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 would wrap to a huge number; it becomes 0 instead, and the counter
  // still keeps names apart.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace

std::string atomic_write_error_text(const AtomicWriteError& error) {
  if (const auto* invalid_target = std::get_if<AtomicWriteError::InvalidTarget>(&error.detail)) return invalid_target->message;
  const auto& stage = std::get<AtomicWriteError::FailedStage>(error.detail);
  return failed_stage_text(stage.stage, utf16_to_utf8_lossy(stage.path.native()), diagnostics::io_error_text(stage.error),
                           stage.attempts);
}

std::expected<void, AtomicWriteError> atomic_write(const fs::path& target, std::string_view bytes, bool private_acl,
                                                   const StageCallback& callback) {
  // A bare root (or nothing) has no parent; "..", "." or a trailing separator name no file.
  const bool has_parent = target.has_relative_path();
  const fs::path parent = has_parent ? target.parent_path() : fs::path();
  if (has_parent) {
    if (auto failure = create_directory_tree(parent)) return std::unexpected(failed(parent, "create_directory", *failure));
  }
  if (!has_parent) return std::unexpected(invalid("无效的路径"));
  const fs::path file_name = target.filename();
  if (file_name.empty() || file_name == L"." || file_name == L"..") return std::unexpected(invalid("无效的文件名"));

  // Read once for the whole write, so the candidate names below differ only in their counter.
  const std::uint64_t nanoseconds = unix_nanoseconds();
  const std::string name_text = utf16_to_utf8_lossy(file_name.native());
  report(callback, "create_temporary", "started", 1);
  // Filled in place because Temporary cannot be copied. From then on its destructor removes the
  // file on each early return.
  std::optional<Temporary> temporary;
  for (std::uint32_t attempt = 1; attempt <= temporary_name_attempts; ++attempt) {
    const std::uint64_t counter = temporary_counter.fetch_add(1);
    // The same folder means the same volume, without which the later rename could not work.
    const fs::path candidate =
        parent / utf8_to_utf16_lossy(temporary_file_name(name_text, GetCurrentProcessId(), nanoseconds, counter));
    // CREATE_NEW fails when the name exists, so a foreign file is never opened or emptied.
    // WRITE_DAC is requested only in private mode, where `protect` changes the list through this
    // handle.
    HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE | (private_acl ? WRITE_DAC : 0),
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      report(callback, "create_temporary", "completed", attempt);
      temporary.emplace(candidate, handle);
      break;
    }
    const IoError error = last_error();
    // Only a name already taken is worth another name; any other error ends the write at once.
    if (error.kind != diagnostics::IoErrorKind::AlreadyExists)
      return std::unexpected(failed(target, "create_temporary", error));
    report(callback, "create_temporary", "retry", attempt, error.os_code);
    // The last clash returns here, so after the loop `temporary` always holds a file.
    if (attempt == temporary_name_attempts)
      return std::unexpected(failed(candidate, "create_temporary", error, temporary_name_attempts));
  }

  // Has to come before the first byte is written, so that private contents are not put into a file
  // that still has the folder's inherited access.
  if (private_acl) {
    report(callback, "protect_temporary", "started", 1);
    if (auto failure = protect(*temporary)) return std::unexpected(std::move(*failure));
    report(callback, "protect_temporary", "completed", 1);
  }

  report(callback, "write_temporary", "started", 1);
  if (auto failure = write_all(temporary->handle(), bytes))
    return std::unexpected(failed(target, "write_temporary", std::move(*failure)));
  report(callback, "write_temporary", "completed", 1);

  report(callback, "sync_temporary", "started", 1);
  // Flushed before the swap; otherwise a power failure could leave the target's name on contents
  // that never reached the disk.
  if (!FlushFileBuffers(temporary->handle())) return std::unexpected(failed(target, "sync_temporary", last_error()));
  report(callback, "sync_temporary", "completed", 1);
  // Our own open write handle could make the replacement fail with a sharing violation.
  temporary->close();

  const std::string_view stage = private_acl ? "replace_private" : "replace_file";
  // The loop has no bound of its own: replace_verdict answers `fail` at attempt 6 at the latest,
  // which leads to the return below.
  for (std::uint32_t attempt = 1;; ++attempt) {
    report(callback, stage, "started", attempt);
    auto error = replace_once(target, temporary->path(), private_acl);
    if (!error) {
      // The temporary's name is gone now, so the destructor must not try to delete it.
      temporary->consumed();
      report(callback, stage, "completed", attempt);
      return {};
    }
    bool retry = false;
    switch (replace_verdict(error->os_code, attempt)) {
      case ReplaceVerdict::retry: retry = true; break;
      // The target's attributes are read only in this case, and afresh for each attempt, so a
      // change made between attempts is noticed.
      case ReplaceVerdict::retry_if_not_readonly: retry = retry_after_access_denied(followed_attributes(target)); break;
      case ReplaceVerdict::fail: break;
    }
    if (!retry) {
      report(callback, stage, "failed", attempt, error->os_code);
      // The target may already have been moved aside, and then the temporary is the one file with
      // the complete new contents; the destructor must leave it.
      if (replace_failure_keeps_temporary(error->os_code)) temporary->consumed();
      return std::unexpected(failed(target, stage, std::move(*error), attempt));
    }
    report(callback, stage, "retry", attempt, error->os_code);
    // Blocks the calling thread; if all five pauses are needed they add up to 50 + 100 + 200 + 400
    // + 800 = 1550 ms.
    std::this_thread::sleep_for(replace_retry_delay(attempt));
  }
}

}  // namespace tv::atomic
