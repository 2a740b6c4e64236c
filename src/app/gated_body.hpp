#pragma once
// The common start of the command bodies: the window-origin guard, then, for the
// commands that take it, the operation gate.
#include <expected>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/window_origin.hpp"
#include "shutdown/runtime.hpp"

namespace tv::app {

// The gate's guard once the caller's window passed the guard and the gate is held;
// otherwise the failure text (nothing is held then).
[[nodiscard]] inline std::expected<shutdown::GateGuard, std::string> begin_gated_body(const CallingWindow& window,
                                                                                     shutdown::Runtime& runtime) {
  if (auto origin = check_window_origin(window); !origin) return std::unexpected(origin.error());
  return shutdown::acquire_operation_gate(runtime);
}

// A gated body whose own work is not part of this version: guard and gate, then
// the unavailable text; the gate is given back on return.
[[nodiscard]] inline CommandResult unavailable_gated_work(const CallingWindow& window, shutdown::Runtime& runtime,
                                                          std::string_view command) {
  auto gate = begin_gated_body(window, runtime);
  if (!gate) return std::unexpected(gate.error());
  // The command's work would run here, while the gate is held.
  test_seam::reach_work(command);
  return std::unexpected(std::string(feature_unavailable_text));
}

}  // namespace tv::app
