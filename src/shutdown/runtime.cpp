#include "shutdown/runtime.hpp"

namespace tv::shutdown {

std::expected<GateGuard, std::string> acquire_operation_gate(Runtime& runtime) {
  GateGuard guard = runtime.operation_gate.lock();
  // Read only while the gate is held: a command that got the gate before the
  // approval never sees the flag set.
  if (runtime.exiting.load()) return std::unexpected(std::string(exiting_text));
  return guard;
}

std::optional<GateGuard> exit_refusal(Runtime& runtime) {
  std::optional<GateGuard> guard = runtime.operation_gate.try_lock();
  if (!guard) return std::nullopt;
  if (runtime.exiting.load()) return std::nullopt;
  return guard;
}

}  // namespace tv::shutdown
