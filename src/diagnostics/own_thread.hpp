#pragma once
// Runs work on a fresh thread and waits for it, for work that must not run on the
// caller's thread (no operation scope of the caller, a stack of its own) while the
// caller blocks until it is done. The thread is joined, never detached.
#include <optional>
#include <thread>
#include <type_traits>

namespace tv::diagnostics {

// The work's result; none when the thread could not start (the work did not run)
// or the work ended with an exception.
template <class Work>
[[nodiscard]] auto run_on_own_thread(Work&& work) -> std::optional<std::invoke_result_t<Work&>> {
  std::optional<std::invoke_result_t<Work&>> result;
  try {
    std::thread runner([&] {
      try {
        result.emplace(work());
      } catch (...) {
        result.reset();
      }
    });
    runner.join();
  } catch (...) {
    result.reset();
  }
  return result;
}

}  // namespace tv::diagnostics
