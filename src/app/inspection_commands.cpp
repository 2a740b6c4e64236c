// The two inspection commands. Their work, a fresh environment snapshot, is not
// part of this version: after the guard and the gate they answer with the
// unavailable text.
#include "app/gated_body.hpp"

namespace tv::app {

CommandResult companion_inspect(const CallingWindow& window, shutdown::Runtime& runtime) {
  return unavailable_gated_work(window, runtime, "companion_inspect");
}

CommandResult companion_inspect_environment(const CallingWindow& window, shutdown::Runtime& runtime) {
  return unavailable_gated_work(window, runtime, "companion_inspect_environment");
}

}  // namespace tv::app
