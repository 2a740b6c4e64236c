#pragma once
// The per-command operation scope. Each command call runs on a thread of its own,
// so the scope is a thread-local value; work handed to another thread carries a
// copy only when it is started with `spawn_blocking_in_scope`.
#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace tv::diagnostics {

struct OperationScope {
  std::string operation_id;   // 43 characters, fresh for every scope
  std::string_view operation; // the command name (static text)
  std::chrono::steady_clock::time_point start;
};

namespace detail {
// The calling thread's current scope, owned by the ScopeSwap that installed it. A
// plain pointer: thread-local objects with destructors are unreliable in some
// Windows toolchains' thread exit.
OperationScope*& scope_slot();

class ScopeSwap {
 public:
  explicit ScopeSwap(std::optional<OperationScope> scope)
      : scope_(std::move(scope)), previous_(std::exchange(scope_slot(), scope_ ? &*scope_ : nullptr)) {}
  ~ScopeSwap() { scope_slot() = previous_; }
  ScopeSwap(const ScopeSwap&) = delete;
  ScopeSwap& operator=(const ScopeSwap&) = delete;

 private:
  std::optional<OperationScope> scope_;
  OperationScope* previous_;
};
}  // namespace detail

// A fresh scope: a new 43-character operation id, the name, the start now.
[[nodiscard]] OperationScope open_operation_scope(std::string_view operation);
// The same, or none when the system's random generator fails.
[[nodiscard]] std::optional<OperationScope> try_open_operation_scope(std::string_view operation);

// Runs `work` with the given scope as the thread's current scope.
template <class Work>
decltype(auto) with_operation_scope(OperationScope scope, Work&& work) {
  detail::ScopeSwap swap(std::move(scope));
  return std::forward<Work>(work)();
}

// Runs `work` with a fresh scope of this name as the thread's current scope.
template <class Work>
decltype(auto) with_operation_scope(std::string_view operation, Work&& work) {
  return with_operation_scope(open_operation_scope(operation), std::forward<Work>(work));
}

// A copy of the calling thread's scope; none outside any scope.
[[nodiscard]] std::optional<OperationScope> current_operation_scope();

// Runs `work` on a thread of its own with a copy of the current scope (or none) and
// waits for it. When the work cannot be started or ends by an exception the result
// is `failure_text`, which the caller chooses. Threads the work starts itself see
// no scope.
template <class Work>
auto spawn_blocking_in_scope(Work&& work, std::string_view failure_text)
    -> std::expected<std::invoke_result_t<Work&>, std::string> {
  using Result = std::invoke_result_t<Work&>;
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  std::optional<Stored> result;
  std::optional<OperationScope> scope = current_operation_scope();
  try {
    std::thread worker([&] {
      detail::ScopeSwap swap(std::move(scope));
      try {
        if constexpr (std::is_void_v<Result>) {
          work();
          result.emplace(true);
        } else {
          result.emplace(work());
        }
      } catch (...) {
        result.reset();
      }
    });
    worker.join();
  } catch (...) {
    // The thread could not be started; `result` stays empty.
  }
  if (!result) return std::unexpected(std::string(failure_text));
  if constexpr (std::is_void_v<Result>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace tv::diagnostics
