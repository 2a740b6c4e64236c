/*
 * Writes a tool status as JSON, and finds in the history which tool set is in force and which one
 * a rollback would bring back.
 */
#include "runtime/tool_status.hpp"

#include <nlohmann/json.hpp>

namespace tv::runtime {

nlohmann::ordered_json tool_management_json(const ToolManagement& status) {
  nlohmann::ordered_json value;
  value["can_update"] = status.can_update;
  value["can_rollback"] = status.can_rollback;
  value["detail"] = status.detail;
  value["tools"] = nlohmann::ordered_json::array();
  for (const auto& tool : status.tools) {
    nlohmann::ordered_json entry;
    entry["id"] = tool.id;
    entry["version"] = tool.version;
    entry["source"] = tool.source;
    value["tools"].push_back(std::move(entry));
  }
  return value;
}

ToolHistoryView history_view(const ToolPaths& record, std::optional<History> history) {
  if (history) {
    if (same_tool_paths(record, history->after.paths)) return {std::move(history->after), std::move(history->before)};
    if (same_tool_paths(record, history->before.paths))
      return {std::move(history->before), std::move(history->previous_before)};
  }
  // A record that matches neither side of the history, or has none, is taken as the current set by
  // itself and offers no rollback.
  return {VersionSet{record, {}}, std::nullopt};
}

}  // namespace tv::runtime
