#pragma once
// Win32 helpers shared by the Windows files: an owning handle (CloseHandle), the
// last error as an I/O error, the metadata of a path read with or without
// following a final link, and the final path of an open handle.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "diagnostics/io_error.hpp"

namespace tv::diagnostics::win32 {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Whether a Windows error code means that the path is not there.
[[nodiscard]] inline bool is_not_found(DWORD code) {
  return io_error_kind_of_code(static_cast<std::int32_t>(code)) == IoErrorKind::NotFound;
}

// A variable of this process's environment as the system holds it (unpaired
// surrogates included); none when unset, an empty text when set to nothing.
[[nodiscard]] inline std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

// The calling thread's last Windows error.
[[nodiscard]] inline IoError last_error() { return os_error(static_cast<std::int32_t>(GetLastError())); }

// Attributes and size of the entry itself: a link or junction is not followed.
[[nodiscard]] inline std::expected<WIN32_FILE_ATTRIBUTE_DATA, DWORD> entry_metadata(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(GetLastError());
  return data;
}

// Attributes and size of what the path leads to, links followed; none when it cannot
// be opened or read.
[[nodiscard]] inline std::optional<BY_HANDLE_FILE_INFORMATION> followed_metadata(const std::wstring& path) {
  const UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return info;
}

// The final path Windows reports for the opened file or directory, links resolved
// (normalized, with a drive letter where there is one).
[[nodiscard]] inline std::expected<std::wstring, DWORD> final_path_name(HANDLE handle) {
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(GetLastError());
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

// FILE_ATTRIBUTE_DIRECTORY set and FILE_ATTRIBUTE_REPARSE_POINT clear.
[[nodiscard]] inline bool is_plain_directory(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

}  // namespace tv::diagnostics::win32
