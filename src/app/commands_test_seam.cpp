/*
 * Keeps the process-wide test state of the command layer: one hook that a mutex guards and three
 * atomic failure switches. Tests set them from their own thread while command threads read them.
 */
#include "app/commands_test_seam.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace tv::app::test_seam {
namespace {

std::mutex hook_mutex;
WorkHook& current_hook() {
  static WorkHook hook;
  return hook;
}

}  // namespace

namespace {
std::atomic<bool> operation_id_failure{false};
std::atomic<bool> call_thread_failure{false};
std::atomic<bool> gate_queue_failure{false};
}  // namespace

void set_gate_queue_fails(bool fails) { gate_queue_failure = fails; }
bool gate_queue_fails() { return gate_queue_failure; }

void set_call_thread_fails(bool fails) { call_thread_failure = fails; }
bool call_thread_fails() { return call_thread_failure; }

void set_operation_id_fails(bool fails) { operation_id_failure = fails; }
bool operation_id_fails() { return operation_id_failure; }

void set_work_hook(WorkHook hook) {
  std::lock_guard lock(hook_mutex);
  current_hook() = std::move(hook);
}

void reach_work(std::string_view command) {
  WorkHook hook;
  {
    // The hook is copied under the lock and called outside it, so a hook that holds its body does
    // not block set_work_hook or another body's reach_work.
    std::lock_guard lock(hook_mutex);
    hook = current_hook();
  }
  if (hook) hook(command);
}

}  // namespace tv::app::test_seam
