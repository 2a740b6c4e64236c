/*
 * Replaces the installer's identity query in the test build: it starts from the real process
 * identity and applies two overrides, which the setters store under the same mutex that the query
 * holds while reading.
 */
#include "test_installer_identity.hpp"

#include <mutex>

#include "installer/installer_identity.hpp"

namespace {
std::mutex lock;
bool elevated = true;
std::optional<std::string> failure;
}  // namespace

namespace tv::test {
void set_installer_elevated(bool value) {
  std::lock_guard guard(lock);
  elevated = value;
}
void set_installer_identity_failure(std::optional<std::string> value) {
  std::lock_guard guard(lock);
  failure = std::move(value);
}
}  // namespace tv::test

namespace tv::installer {
std::expected<diagnostics::ProcessIdentity, std::string> installer_identity() {
  std::lock_guard guard(lock);
  if (failure) return std::unexpected(*failure);
  auto identity = diagnostics::process_identity();
  // The override only lowers the value: true keeps what the process reports, so an unelevated
  // process is not turned into an elevated one.
  if (identity && !elevated) identity->elevated = false;
  return identity;
}
}  // namespace tv::installer
