// The two inspection commands: a fresh environment snapshot, taken while the
// operation gate is held, given back as compact JSON. They differ only in name.
#include "app/environment_snapshot.hpp"
#include "app/gated_body.hpp"

namespace tv::app {
namespace {

CommandResult inspection(const CallingWindow& window, shutdown::Runtime& runtime, std::string_view command) {
  auto gate = begin_gated_body(window, runtime);
  if (!gate) return std::unexpected(gate.error());
  test_seam::reach_work(command);
  auto snapshot = snapshot_inspection();
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot_to_json(*snapshot).dump();
}

}  // namespace

CommandResult companion_inspect(const CallingWindow& window, shutdown::Runtime& runtime) {
  return inspection(window, runtime, "companion_inspect");
}

CommandResult companion_inspect_environment(const CallingWindow& window, shutdown::Runtime& runtime) {
  return inspection(window, runtime, "companion_inspect_environment");
}

}  // namespace tv::app
