/*
 * Keeps test overrides in process-wide state behind one mutex: tests write them through tv::test,
 * and the tv::windows_store functions read them. Values last until changed, so they carry over
 * between tests in one process.
 */
#include "test_store_repair_limits.hpp"

#include <mutex>
#include <optional>

namespace {
std::mutex lock;
std::optional<tv::windows_store::StoreRepairLimits> limits;
bool owner_kept = false;
std::function<void(const std::filesystem::path&)> folder_hook;
}  // namespace

namespace tv::test {
void set_store_repair_limits(const windows_store::StoreRepairLimits& value) {
  std::lock_guard guard(lock);
  limits = value;
}
void reset_store_repair_limits() {
  std::lock_guard guard(lock);
  // Clears the limits only; owner_kept and folder_hook stay as set.
  limits.reset();
}
void set_protected_folder_owner_kept(bool kept) {
  std::lock_guard guard(lock);
  owner_kept = kept;
}
void set_protected_folder_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard guard(lock);
  folder_hook = std::move(hook);
}
}  // namespace tv::test

namespace tv::windows_store {
StoreRepairLimits store_repair_limits() {
  std::lock_guard guard(lock);
  return limits.value_or(StoreRepairLimits{});
}
std::string protected_folder_owner_as_read(std::string owner_sid) {
  std::lock_guard guard(lock);
  // S-1-5-32-544 is the built-in Administrators group.
  return owner_kept ? owner_sid : std::string("S-1-5-32-544");
}
void protected_folder_created(const std::filesystem::path& folder) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard guard(lock);
    // Copied so the call runs unlocked: the mutex is not recursive, and a hook calling a setter
    // here would otherwise deadlock.
    hook = folder_hook;
  }
  if (hook) hook(folder);
}
}  // namespace tv::windows_store
