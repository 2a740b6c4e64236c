// The two inspection commands: a fresh environment snapshot, taken while the
// operation gate is held, given back as compact JSON. They differ only in name.
#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/environment_snapshot.hpp"

namespace tv::app {
namespace {

CommandResult inspection(std::string_view command) {
  test_seam::reach_work(command);
  auto snapshot = snapshot_inspection();
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot_to_json(*snapshot).dump();
}

}  // namespace

// The window was checked and the gate taken by the frame; the snapshot needs neither.
CommandResult companion_inspect(const CallingWindow&, shutdown::Runtime&) {
  return inspection("companion_inspect");
}

CommandResult companion_inspect_environment(const CallingWindow&, shutdown::Runtime&) {
  return inspection("companion_inspect_environment");
}

}  // namespace tv::app
