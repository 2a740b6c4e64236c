// The tool status: the record and the history read within their size limit, live
// probes of each tool, and the test of the history's earlier tool set.
#include <windows.h>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "runtime/path_list.hpp"
#include "runtime/tool_record_files.hpp"
#include "runtime/tool_status.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// An absent file and an empty one differ: the first gives an empty optional, the second an empty
// string. Failures come back as a message instead.
std::expected<std::optional<std::string>, std::string> read_tool_record_file(const std::filesystem::path& data_directory,
                                                                           std::wstring_view name) {
  const std::wstring directory = data_directory.native();
  if (dg::win32::entry_metadata(directory)) {
    if (auto checked = dg::check_resource_path(data_directory, dg::ResourceKind::directory); !checked)
      return std::unexpected(checked.error());
  }
  const std::wstring path = join_path(directory, name);
  const auto exists = check_managed_tool_path(directory, path);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::optional<std::string>();
  const auto info = dg::win32::followed_metadata(path);
  if (!info) return fail("无法检查工具版本记录");
  // Windows gives the size in two 32-bit halves. The high half is widened before the shift,
  // because shifting a 32-bit value by 32 is undefined; high 1 and low 5 make 4294967301.
  const std::uint64_t size = (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  // Refuses directories and reparse points before opening, and goes by the reported size so that a
  // file already over the limit is not read at all.
  if ((info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || size > tool_record_size_limit)
    return fail("工具版本记录格式或大小异常");
  auto bytes = files::read_file_bounded(path, tool_record_size_limit);
  if (!bytes) return fail("无法读取工具版本记录");
  // Grown since its size was read.
  if (bytes->size() > tool_record_size_limit) return fail("工具版本记录格式或大小异常");
  return std::optional<std::string>(std::move(*bytes));
}

// A missing record file leaves `record` empty and the reading goes on, while a damaged one ends
// it.
std::expected<ToolHistoryView, std::string> read_tool_history(const std::filesystem::path& data_directory) {
  auto record_bytes = read_tool_record_file(data_directory, tool_paths_file_name);
  if (!record_bytes) return std::unexpected(record_bytes.error());
  ToolPaths record;
  if (*record_bytes) {
    auto parsed = parse_tool_paths(**record_bytes);
    if (!parsed) return fail("工具记录损坏，请检查与修复");
    record = std::move(*parsed);
  }
  if (auto validated = validate_tool_record(data_directory, record); !validated) return std::unexpected(validated.error());

  auto history_bytes = read_tool_record_file(data_directory, tool_history_file_name);
  if (!history_bytes) return std::unexpected(history_bytes.error());
  if (!*history_bytes) return history_view(record, std::nullopt);
  auto history = parse_history(**history_bytes);
  if (!history) return fail("工具版本历史损坏，请保留现场后检查");
  // Schema 1 is the only one accepted; a history of another schema that still parses gets its own
  // message instead of being called damaged.
  if (history->schema != 1) return fail("工具版本历史需要更新助手后读取");
  return history_view(record, std::move(*history));
}

std::expected<ToolManagement, std::string> tool_management_status(const std::filesystem::path& data_directory) {
  auto history = read_tool_history(data_directory);
  if (!history) return std::unexpected(history.error());
  auto record = read_tool_paths(data_directory);
  if (!record) return std::unexpected(record.error());

  ToolManagement status;
  for (const auto id : tool_ids) {
    ToolState state{std::string(id), std::string(tool_version_pending), "missing"};
    if (const auto found = find_tool(*record, id)) {
      const auto entry = record->find(std::string(id));
      // A found path equal to the recorded one, by Windows path rules, counts as managed. A tool
      // with no entry, or found elsewhere than its entry says, is a system tool.
      state.source = entry != record->end() && dg::windows_paths_equal(entry->second, *found) ? "managed" : "system";
      // A tool that fails to report its version keeps the pending text but still counts as found.
      if (auto version = run_tool_process(*found, {L"--version"})) state.version = std::move(*version);
    }
    status.tools.push_back(std::move(state));
  }

  const auto path_value = process_path_value();
  status.can_rollback = false;
  status.detail = std::string(tool_update_detail);
  if (const auto& target = history->rollback_target) {
    // The comparison comes first: a target equal to the current set would change nothing, so its
    // tools are not probed. Of the check, only success matters; the PATH it returns is discarded.
    if (same_tool_paths(target->paths, history->current.paths) ||
        !validate_tool_set(data_directory, target->paths, path_value, run_tool_process)) {
      status.detail = std::string(tool_rollback_detail);
    } else {
      status.can_rollback = true;
    }
  }
  // One managed tool is enough; with system or missing tools alone `can_update` stays false.
  for (const auto& tool : status.tools) status.can_update = status.can_update || tool.source == "managed";
  return status;
}

std::vector<std::string> inspect_tools(const ToolPaths& record) {
  const auto found = find_tools(record);
  std::vector<std::string> missing;
  // Relies on `find_tools` giving its results in the order of `tool_ids`, since the index is what
  // ties a result to its id.
  for (std::size_t index = 0; index < found.size(); ++index) {
    dg::log_stage("inspect_" + std::string(tool_ids[index]), found[index] ? "ready" : "missing");
    if (!found[index]) missing.emplace_back(tool_ids[index]);
  }
  return missing;
}

std::expected<std::wstring, std::string> validate_tool_set(const std::filesystem::path& data_directory,
                                                          const ToolPaths& tool_set,
                                                          const std::optional<std::wstring>& path_value,
                                                          const ToolRunner& runner) {
  auto validated = validate_tool_record(data_directory, tool_set);
  if (!validated) return std::unexpected(validated.error());
  // A validated record smaller than the set means entries were left out, for example 4 recorded
  // and 3 validated, and such a partial set is refused before any tool is probed.
  if (validated->size() != tool_set.size()) return fail("目标工具组有文件缺失，请先准备环境修复");
  std::vector<ToolProbe> probes;
  for (const auto id : tool_ids) {
    std::optional<ToolProbe> probe;
    if (const auto entry = tool_set.find(std::string(id)); entry != tool_set.end()) {
      const auto version_directory = managed_version_directory(entry->second, id);
      if (!version_directory) return fail("目标工具路径不属于托管版本");
      probe = probe_tool(entry->second, id, version_directory, runner);
    } else {
      // A tool the set does not record is looked up with an empty record, so a path recorded in
      // another set cannot stand in for it.
      probe = discover_tool(ToolPaths{}, id, path_value, runner);
    }
    if (!probe) return fail("目标工具组的 " + std::string(id) + " 不可用，请先准备环境修复");
    probes.push_back(std::move(*probe));
  }
  return join_tool_path(probes, path_value);
}

}  // namespace tv::runtime
