/*
 * Counts refused lock tries and hands each to a hook, through process-wide state under one mutex,
 * so only one LogLockRefusals should live at a time. Construction installs the hook and zeroes the
 * count; destruction removes the hook alone.
 */
#include "test_log_lock_settings.hpp"

#include <mutex>

#include "diagnostics/log_lock_settings.hpp"

namespace {
std::mutex lock;
std::function<void(int)> refused_hook;
int refused = 0;
}  // namespace

namespace tv::test {

LogLockRefusals::LogLockRefusals(std::function<void(int)> hook) {
  std::lock_guard guard(lock);
  refused_hook = std::move(hook);
  refused = 0;
}

LogLockRefusals::~LogLockRefusals() {
  std::lock_guard guard(lock);
  refused_hook = nullptr;
}

int LogLockRefusals::count() const {
  std::lock_guard guard(lock);
  return refused;
}

}  // namespace tv::test

namespace tv::diagnostics {

void log_lock_refused(int attempt) {
  std::function<void(int)> hook;
  {
    std::lock_guard guard(lock);
    ++refused;
    hook = refused_hook;
  }
  // Runs on a copy with the mutex released, so that the hook may call count() without deadlocking.
  if (hook) hook(attempt);
}

}  // namespace tv::diagnostics
