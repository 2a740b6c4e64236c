/*
 * Keeps what tests set through the tv::test functions and gives it to the runner through the
 * tv::diagnostics ones, all under one mutex. The settings last for the whole process, so a test
 * that changes one must set it back for the tests after it.
 */
#include "test_system_process_settings.hpp"

#include <mutex>
#include <string>

#include "diagnostics/system_process_settings.hpp"

namespace {
std::mutex lock;
std::optional<bool> children_elevated;
bool owner_kept = false;
std::function<void(const std::filesystem::path&)> temporary_hook;
}  // namespace

namespace tv::test {
void set_children_elevated(std::optional<bool> elevated) {
  std::lock_guard guard(lock);
  children_elevated = elevated;
}
void set_child_temporary_owner_kept(bool kept) {
  std::lock_guard guard(lock);
  owner_kept = kept;
}
void set_child_temporary_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard guard(lock);
  temporary_hook = std::move(hook);
}
}  // namespace tv::test

namespace tv::diagnostics {
bool children_elevated_as_read(bool token_elevated) {
  std::lock_guard guard(lock);
  // Only an empty setting lets the token's answer through; a stored false overrides an elevated
  // token.
  return children_elevated.value_or(token_elevated);
}
std::string child_temporary_owner_as_read(std::string owner_sid) {
  std::lock_guard guard(lock);
  // The fixed value is the well-known SID of the Administrators group.
  return owner_kept ? owner_sid : std::string("S-1-5-32-544");
}
void child_temporary_created(const std::filesystem::path& folder) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard guard(lock);
    hook = temporary_hook;
  }
  // Called outside the lock, so that the hook may use the setters above.
  if (hook) hook(folder);
}
}  // namespace tv::diagnostics
