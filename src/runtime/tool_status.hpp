#pragma once
// The tool status of the environment snapshot: each tool's source and version, and
// whether the managed tools could be updated or rolled back.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/tool_discovery.hpp"
#include "runtime/tool_records.hpp"

namespace tv::runtime {

struct ToolState {
  std::string id;
  std::string version;  // "待准备" when missing or silent
  std::string source;   // "managed", "system" or "missing"
  friend bool operator==(const ToolState&, const ToolState&) = default;
};

struct ToolManagement {
  bool can_update = false;
  bool can_rollback = false;
  std::string detail;
  std::vector<ToolState> tools;
};

inline constexpr std::string_view tool_update_detail =
    "按当前资源清单更新助手托管工具，系统工具继续复用；请先保存并退出官方 Codex";
inline constexpr std::string_view tool_rollback_detail = "上一组工具不可用，已禁用回退；当前工具记录保持不变";
inline constexpr std::string_view tool_version_pending = "待准备";

// Fields in declared order.
[[nodiscard]] nlohmann::ordered_json tool_management_json(const ToolManagement& status);

struct ToolHistoryView {
  VersionSet current;
  std::optional<VersionSet> rollback_target;
};

// Which side of the history the record matches: `after`, then `before`.
[[nodiscard]] ToolHistoryView history_view(const ToolPaths& record, std::optional<History> history);

// A record file of the data directory (at most 2 MiB); none when it does not exist.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_tool_record_file(
    const std::filesystem::path& data_directory, std::wstring_view name);

[[nodiscard]] std::expected<ToolHistoryView, std::string> read_tool_history(const std::filesystem::path& data_directory);

[[nodiscard]] std::expected<ToolManagement, std::string> tool_management_status(const std::filesystem::path& data_directory);

// The ids of the tools that are missing, in the order of `tool_ids`; logs
// `inspect_<id>` with `ready` or `missing` for each, in that order. The tools are
// probed at once (`find_tools`).
[[nodiscard]] std::vector<std::string> inspect_tools(const ToolPaths& record);

// The PATH that a recorded tool set gives when every tool of it is usable.
[[nodiscard]] std::expected<std::wstring, std::string> validate_tool_set(const std::filesystem::path& data_directory,
                                                                        const ToolPaths& tool_set,
                                                                        const std::optional<std::wstring>& path_value,
                                                                        const ToolRunner& runner);

}  // namespace tv::runtime
