#include "shutdown/runtime.hpp"

#include <utility>

namespace tv::shutdown {

std::expected<GateGuard, std::string> acquire_operation_gate(Runtime& runtime) {
  return enter_operation_gate(runtime, runtime.operation_gate.lock());
}

std::optional<GateGuard> queue_for_operation_gate(Runtime& runtime, FifoLock::Grant granted) {
  return runtime.operation_gate.lock_or_queue(std::move(granted));
}

std::expected<GateGuard, std::string> enter_operation_gate(Runtime& runtime, GateGuard gate) {
  // Read only while the gate is held: a command that got the gate before the
  // approval never sees the flag set.
  if (runtime.exiting.load()) return std::unexpected(std::string(exiting_text));
  return gate;
}

std::optional<GateGuard> exit_refusal(Runtime& runtime) {
  std::optional<GateGuard> guard = runtime.operation_gate.try_lock();
  if (!guard) return std::nullopt;
  if (runtime.exiting.load()) return std::nullopt;
  return guard;
}

}  // namespace tv::shutdown
