/*
 * Keeps one process-wide hook behind a mutex, which close_at_header consults for its verdict.
 */
#include "shell/loopback_test_seam.hpp"

#include <mutex>
#include <utility>

namespace tv::shell::test_seam {
namespace {

std::mutex hook_mutex;
HeaderHook& current_hook() {
  static HeaderHook hook;
  return hook;
}

}  // namespace

void set_header_hook(HeaderHook hook) {
  std::lock_guard lock(hook_mutex);
  current_hook() = std::move(hook);
}

bool close_at_header(std::string_view target) {
  HeaderHook hook;
  {
    std::lock_guard lock(hook_mutex);
    // Copied under the lock but called after it, so a hook may call set_header_hook without
    // deadlock.
    hook = current_hook();
  }
  return hook && hook(target);
}

}  // namespace tv::shell::test_seam
