#pragma once
// The application's managed state: `Runtime`, through which state-changing
// commands are serialised and which holds the authorization session, and
// `StartupGuard`, which keeps assistant.lock for the life of the process.
//
// Lock order: `operation_gate` before `installation_session`, never the reverse.
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "installation/authorization_session.hpp"
#include "shutdown/fifo_lock.hpp"

namespace tv::shutdown {

inline constexpr std::string_view exiting_text = "助手正在退出，已停止接受新操作";

struct Runtime {
  // Held by a state-changing command for its whole run; waiters are served first
  // come, first served.
  FifoLock operation_gate;
  // Set once, by the shutdown task while it holds the gate, when the exit is approved.
  std::atomic<bool> exiting{false};
  // The authorization session the application holds, if any.
  FifoGuarded<std::optional<installation::AuthorizationSession>> installation_session;
};

// Holding it means holding the operation gate.
using GateGuard = FifoLock::Guard;

// Waits for the gate behind earlier callers; once it is held, fails with
// `exiting_text` (giving the gate back at once) when the exit was approved.
[[nodiscard]] std::expected<GateGuard, std::string> acquire_operation_gate(Runtime& runtime);

// The same without holding a thread while waiting, in two steps. First a place in
// the gate's queue: the gate at once when nobody holds or waits for it, otherwise
// none, and `granted` receives the gate, on the thread that gives it back, when
// this caller's turn comes. Then `enter_operation_gate` with the gate received.
[[nodiscard]] std::optional<GateGuard> queue_for_operation_gate(Runtime& runtime, FifoLock::Grant granted);
// Fails with `exiting_text` (giving the gate back at once) when the exit was
// approved; otherwise the gate, held.
[[nodiscard]] std::expected<GateGuard, std::string> enter_operation_gate(Runtime& runtime, GateGuard gate);

// Never waits: the gate when nobody holds or waits for it and the exit was not yet
// approved; none (a refusal) otherwise. Only the shutdown task calls it.
[[nodiscard]] std::optional<GateGuard> exit_refusal(Runtime& runtime);

}  // namespace tv::shutdown
