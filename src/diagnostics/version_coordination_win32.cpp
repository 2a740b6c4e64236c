// Version coordination on Windows: the byte-range lock on assistant.lock and the
// read, check and atomic update of compatibility.json.
#include <windows.h>

#include <utility>

#include "atomic/atomic_write.hpp"
#include "diagnostics/io_error.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/version_coordination.hpp"
#include "diagnostics/version_coordination_record.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;

// Full sharing lets a second instance open the lock file too, so it is turned away at the lock
// attempt with a clear message and not by a sharing violation at open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using win32::UniqueHandle;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// The record's bytes: 1 to 65,536 of them, unchanged while read.
std::expected<std::string, std::string> read_record(const fs::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return refuse(compatibility_record_text);
  LARGE_INTEGER size{};
  // The size is signed, so the lower bound is tested before the cast to unsigned.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 1 ||
      static_cast<std::uint64_t>(size.QuadPart) > compatibility_record_max_bytes)
    return refuse(compatibility_record_text);
  // One byte more than allowed, so that growth while reading shows.
  std::string bytes(compatibility_record_max_bytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &got, nullptr))
      return refuse(compatibility_record_text);
    if (got == 0) break;
    filled += got;
  }
  // Growth and truncation both show as a mismatch: a file measured at 100 bytes gives 120 here if
  // it grew by 20, or 80 if it was cut.
  if (filled != static_cast<std::uint64_t>(size.QuadPart)) return refuse(compatibility_record_text);
  bytes.resize(filled);
  return bytes;
}

}  // namespace

InstanceLock::~InstanceLock() {
  // Closing the handle also gives up the byte-range lock; a moved-from object holds null and
  // closes nothing.
  if (handle_) CloseHandle(handle_);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// False means only that the file is not there. Any other lookup error, such as denied access, is a
// refusal: reported as absent, an existing record would skip its version check and be overwritten
// below.
std::expected<bool, std::string> probe_state_file(const fs::path& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (io_error_kind_of_code(static_cast<std::int32_t>(GetLastError())) == IoErrorKind::NotFound) return false;
    return refuse(compatibility_record_text);
  }
  if (!check_resource_path(path, ResourceKind::file)) return refuse(compatibility_record_text);
  return true;
}

// Returns the held lock when this version may use the directory; the caller keeps other instances
// out for as long as it keeps that object. The lock is taken before the record is looked at, so
// that two instances starting together cannot both check and update it.
std::expected<InstanceLock, std::string> version_coordination(const fs::path& data_directory, std::string_view running_version) {
  auto running = parse_version(running_version);
  if (!running) return std::unexpected(running.error());

  const fs::path name = data_directory.filename();
  // A bare root such as "C:\" has no relative part and "C:\data\" has an empty final name, so both
  // stop here.
  if (!data_directory.has_relative_path() || name.empty() || name == L"." || name == L"..")
    return refuse(compatibility_record_text);
  if (!resolve_managed_directory(data_directory.parent_path(), name.native()))
    return refuse("无法检查助手数据目录，请检查当前用户权限");

  const fs::path lock_path = data_directory / L"assistant.lock";
  if (auto probed = probe_state_file(lock_path); !probed) return std::unexpected(probed.error());
  HANDLE lock_handle = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock_handle == INVALID_HANDLE_VALUE) return refuse("无法打开助手实例锁，请检查当前用户权限");
  // From here on every refusal closes the handle, so the lock never outlives it.
  InstanceLock lock(lock_handle);
  // Checked again after opening, because the probe also passes for an absent file, which
  // OPEN_ALWAYS has then just created.
  if (!check_resource_path(lock_path, ResourceKind::file)) return refuse(compatibility_record_text);
  OVERLAPPED whole_file{};
  // The range starts at offset 0 and spans 2^64 - 1 bytes; Windows allows locks past the end of a
  // file, so an empty one works. Failing immediately gives the user a message instead of a silent
  // wait.
  if (!LockFileEx(lock_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole_file)) {
    const auto code = static_cast<std::int32_t>(GetLastError());
    if (code == ERROR_LOCK_VIOLATION || io_error_kind_of_code(code) == IoErrorKind::WouldBlock)
      return refuse("已有 Tessarin Velowyn 正在运行。请先关闭现有助手（旧版请从托盘退出），再打开此版本。");
    return refuse("无法取得助手实例锁，请检查当前用户权限后重试。");
  }

  const fs::path record_path = data_directory / L"compatibility.json";
  auto exists = probe_state_file(record_path);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    auto bytes = read_record(record_path);
    if (!bytes) return std::unexpected(bytes.error());
    const auto record = read_metadata(*bytes);
    if (!record) return refuse(compatibility_record_text);
    if (record->metadata_schema != supported_metadata_schema || record->shared_state_schema != supported_shared_state_schema)
      return refuse("此数据目录使用了不兼容的助手数据格式。请关闭当前版本并使用最新版本助手，不要删除已有配置。");
    auto stored = parse_version(record->last_running_version);
    if (!stored) return std::unexpected(stored.error());
    const auto order = compare_versions(*running, *stored);
    if (order < 0) return refuse("此数据目录已由更新版本助手使用。请关闭此旧版本并打开最新版本助手，避免旧版本回写配置。");
    // The same version has nothing to update. A newer one, say 1.3.0 over a stored 1.2.0, falls
    // through and replaces the record, after which 1.2.0 is refused.
    if (versions_equal(*running, *stored)) return lock;
  }

  auto text = write_metadata(
      Metadata{supported_metadata_schema, supported_shared_state_schema, std::string(running_version)});
  if (!text) return std::unexpected(text.error());
  // A failed save must stop the start: the older or absent record would still let an older version
  // in later.
  if (!atomic::atomic_write(record_path, *text, false, atomic::StageCallback{}))
    return refuse("无法保存助手兼容记录，本次启动已停止；请检查当前用户权限后重试");
  return lock;
}

}  // namespace tv::diagnostics
