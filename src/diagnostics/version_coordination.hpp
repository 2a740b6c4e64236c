#pragma once
// Version coordination of the application process: the single-instance lock on
// assistant.lock, held for the life of the process, and the compatibility record
// compatibility.json that keeps older or incompatible versions off newer data.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tv::diagnostics {

// The open handle of assistant.lock with its exclusive lock; closing it (when the
// owner goes) releases the lock.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(void* handle) : handle_(handle) {}
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  [[nodiscard]] bool held() const { return handle_ != nullptr; }
  [[nodiscard]] void* native_handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// Locks assistant.lock in the data directory, then reads, checks and, for a newer
// running version or a missing record, writes compatibility.json. Returns the lock
// or the one sentence to show; a refusal leaves record and lock file as they were.
[[nodiscard]] std::expected<InstanceLock, std::string> version_coordination(const std::filesystem::path& data_directory,
                                                                            std::string_view running_version);

// Whether a state file exists and is a plain file reached through plain
// directories; anything else gives the record text.
[[nodiscard]] std::expected<bool, std::string> probe_state_file(const std::filesystem::path& path);

}  // namespace tv::diagnostics
