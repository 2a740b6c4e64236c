#pragma once
// Helpers of the Windows log tests: the other process's hold on the log lock or on
// a log file, and the records of a log file.
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/event.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"

namespace tv::test {

// An exclusive lock on the whole lock file through a handle of its own.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr)) {
    OVERLAPPED whole{};
    if (handle_ == INVALID_HANDLE_VALUE ||
        !LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      throw std::runtime_error("cannot lock " + path.string());
  }
  ~HeldLock() { CloseHandle(handle_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Lets the lock go now; the handle stays open.
  void release() {
    OVERLAPPED whole{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
  }

 private:
  HANDLE handle_;
};

// A file held open without delete sharing, as a reader that forgot it would: it
// can be neither deleted nor renamed meanwhile (error 32).
class HeldOpen {
 public:
  explicit HeldOpen(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                            nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  }
  ~HeldOpen() { close(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace tv::test
