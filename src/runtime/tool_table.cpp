/*
 * Answers questions about a tool id by a linear search of `tool_table`, and filters manifest
 * components by id and by one fixed platform and architecture. A lookup yields a pointer into the
 * constant table, or null, which the public functions turn into a fallback text or a refusal.
 */
#include "runtime/tool_table.hpp"

#include <algorithm>

namespace tv::runtime {
namespace {

const ToolEntry* find_tool(std::string_view id) {
  const auto found = std::find_if(tool_table.begin(), tool_table.end(), [&](const ToolEntry& e) { return e.id == id; });
  return found == tool_table.end() ? nullptr : &*found;
}

bool is_for_this_machine(const download::Component& component) {
  return component.platform == "windows" && component.architecture == "x86_64";
}

}  // namespace

std::string_view tool_operation_name(std::string_view id) {
  const ToolEntry* tool = find_tool(id);
  return tool ? tool->stage : "tool_unknown";
}

std::string_view tool_progress_message(std::string_view id) {
  const ToolEntry* tool = find_tool(id);
  return tool ? tool->message : "正在准备基础工具";
}

bool is_tool_component(const download::Component& component) {
  return is_for_this_machine(component) && find_tool(component.id) != nullptr;
}

std::vector<download::Component> select_tool_components(const std::vector<download::Component>& components,
                                                        std::string_view id) {
  std::vector<download::Component> selected;
  // The id is matched as given, not against the table, so an id outside it can select components
  // too.
  std::copy_if(components.begin(), components.end(), std::back_inserter(selected),
               [&](const download::Component& c) { return c.id == id && is_for_this_machine(c); });
  return selected;
}

}  // namespace tv::runtime
