#pragma once
// The four managed tools in their processing order, with the log stage and progress
// text of each, the rule that picks a tool's components from the manifest, and the
// per-tool download progress report.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "download/byte_progress.hpp"
#include "download/manifest.hpp"

namespace tv::runtime {

struct ToolEntry {
  std::string_view id;
  std::string_view stage;
  std::string_view message;
};

inline constexpr std::array<ToolEntry, 4> tool_table{{
    {"git", "tool_git", "正在准备 Git"},
    {"node", "tool_node", "正在准备 Node.js"},
    {"python", "tool_python", "正在准备 Python"},
    {"rg", "tool_rg", "正在准备搜索工具"},
}};

// The log stage of a tool id (exact comparison); `tool_unknown` for any other id.
[[nodiscard]] std::string_view tool_operation_name(std::string_view id);
// The progress text of a tool id; "正在准备基础工具" for any other id.
[[nodiscard]] std::string_view tool_progress_message(std::string_view id);

// Platform exactly `windows`, architecture exactly `x86_64`, id one of the four.
[[nodiscard]] bool is_tool_component(const download::Component& component);

// Every component for this machine with exactly this id, in manifest order.
[[nodiscard]] std::vector<download::Component> select_tool_components(const std::vector<download::Component>& components,
                                                                      std::string_view id);

// One progress record under the tool's stage, then one `download` event with the
// tool's text and the byte counts (to the application's `emit_progress`, so that
// the tools never reach the window themselves). Failures of either are ignored.
void report_tool_progress(std::string_view id, const download::ByteProgress& progress, std::uint64_t completed,
                          std::uint64_t total);

}  // namespace tv::runtime
