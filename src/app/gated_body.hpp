#pragma once
// The common start of the command bodies: the window-origin guard, then, for the
// commands that take it, the operation gate.
#include <expected>
#include <string>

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

}  // namespace tv::app
