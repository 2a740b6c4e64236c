/*
 * Holds the process-wide switches for the reveal thread: two atomics for its start and its wait,
 * and a mutex-guarded Hold for its body. After hold_reveal_bodies, a body blocks in
 * reveal_body_was_held until release_reveal_bodies; held_reveal_ended then hands a path to
 * wait_for_held_reveal_end.
 */
#include "diagnostics/export_test_seam.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace tv::diagnostics::export_test_seam {
namespace {

// The code plus one, 0 for none.
std::atomic<std::uint64_t> pending_failure{0};
std::atomic<bool> unbounded_wait{false};

// The held bodies and the paths their threads held as they ended.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  std::optional<std::wstring> ended;
};
Hold& hold() {
  // Never destroyed: a thread still held may end after the program's statics.
  static Hold* const instance = new Hold;
  return *instance;
}

}  // namespace

void fail_next_thread_start(std::optional<std::uint32_t> code) {
  // Widening before the addition keeps code 0xFFFFFFFF from wrapping to 0, which means none; code
  // 0 is stored as 1.
  pending_failure = code ? static_cast<std::uint64_t>(*code) + 1 : 0;
}

std::optional<std::uint32_t> thread_start_failure() {
  // Reading and clearing in one step gives an injected failure to a single caller.
  const std::uint64_t taken = pending_failure.exchange(0);
  if (taken == 0) return std::nullopt;
  return static_cast<std::uint32_t>(taken - 1);
}

void wait_for_reveal_without_bound(bool unbounded) { unbounded_wait = unbounded; }

bool reveal_wait_unbounded() { return unbounded_wait; }

void hold_reveal_bodies() {
  Hold& h = hold();
  const std::scoped_lock lock(h.mutex);
  h.holding = true;
  h.ended.reset();
}

void release_reveal_bodies() {
  Hold& h = hold();
  {
    const std::scoped_lock lock(h.mutex);
    h.holding = false;
  }
  h.changed.notify_all();
}

std::wstring wait_for_held_reveal_end() {
  Hold& h = hold();
  std::unique_lock lock(h.mutex);
  h.changed.wait(lock, [&] { return h.ended.has_value(); });
  // Emptying the slot makes the next wait need a new end.
  return *std::exchange(h.ended, std::nullopt);
}

bool reveal_body_was_held() {
  Hold& h = hold();
  std::unique_lock lock(h.mutex);
  if (!h.holding) return false;
  h.changed.wait(lock, [&] { return !h.holding; });
  return true;
}

void held_reveal_ended(std::wstring_view shell_path) {
  Hold& h = hold();
  {
    const std::scoped_lock lock(h.mutex);
    h.ended = std::wstring(shell_path);
  }
  // Both kinds of waiter share this condition variable, so all are woken and each checks its own
  // predicate.
  h.changed.notify_all();
}

}  // namespace tv::diagnostics::export_test_seam
