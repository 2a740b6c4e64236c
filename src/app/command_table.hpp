#pragma once
// The ten commands the page may call, matched whole and byte for byte.
#include <array>
#include <optional>
#include <string_view>

namespace tv::app {

enum class CommandId {
  inspect,
  inspect_environment,
  list_models,
  authorize_installation,
  release_installation_authorization,
  prepare_environment,
  import_installer,
  connect_manual,
  launch,
  diagnostics,
};

struct CommandRow {
  CommandId id;
  std::string_view name;
  bool takes_gate;  // whether the body takes the operation gate
};

inline constexpr std::array<CommandRow, 10> command_table{{
    {CommandId::inspect, "companion_inspect", true},
    {CommandId::inspect_environment, "companion_inspect_environment", true},
    {CommandId::list_models, "companion_list_models", false},
    {CommandId::authorize_installation, "companion_authorize_installation", true},
    {CommandId::release_installation_authorization, "companion_release_installation_authorization", false},
    {CommandId::prepare_environment, "companion_prepare_environment", true},
    {CommandId::import_installer, "companion_import_installer", true},
    {CommandId::connect_manual, "companion_connect_manual", true},
    {CommandId::launch, "companion_launch", true},
    {CommandId::diagnostics, "companion_diagnostics", true},
}};

// The row whose name equals `name` exactly: no trimming, no case folding.
[[nodiscard]] constexpr std::optional<CommandRow> find_command(std::string_view name) {
  for (const CommandRow& row : command_table)
    if (row.name == name) return row;
  return std::nullopt;
}

}  // namespace tv::app
