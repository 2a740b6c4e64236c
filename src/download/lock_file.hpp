#pragma once
// The lock files of the downloads (a component's ".lock", "codex-mirror.lock"):
// opened for reading and writing, created when missing, never truncated or deleted,
// and locked exclusively (whole file) with one try. The lock lasts as long as the
// owner; closing the handle releases it.
#include <expected>
#include <filesystem>

#include "diagnostics/win32_handle.hpp"

namespace tv::download {

enum class LockFailure {
  cannot_open,  // the file could not be opened or created
  busy,         // another holder has it
};

// A failure with the system's error, for callers that log it.
struct LockError {
  LockFailure reason = LockFailure::cannot_open;
  diagnostics::IoError error;
};

class LockFile {
 public:
  [[nodiscard]] static std::expected<LockFile, LockFailure> acquire(const std::filesystem::path& path);
  [[nodiscard]] static std::expected<LockFile, LockError> try_acquire(const std::filesystem::path& path);

 private:
  explicit LockFile(diagnostics::win32::UniqueHandle handle) : handle_(std::move(handle)) {}
  diagnostics::win32::UniqueHandle handle_;
};

}  // namespace tv::download
