// The snapshot's live checks: the official app's registration, the tools, Microsoft
// Store, the managed-tool status, the saved connection and the tool packages.
#include <windows.h>

#include "app/environment_snapshot.hpp"
#include "config/codex_home.hpp"
#include "config/connection_inspection.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "diagnostics/paths.hpp"
#include "download/manifest_file.hpp"
#include "runtime/tool_discovery.hpp"
#include "runtime/tool_record_files.hpp"
#include "runtime/tool_status.hpp"
#include "windows_app/package_health.hpp"
#include "windows_app/official_package.hpp"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
namespace dg = tv::diagnostics;

// A failure does not leave this function as an error: it becomes a default ToolManagement whose
// detail holds the text, so the rest of the snapshot can still be built.
runtime::ToolManagement tool_management_item() {
  auto data = dg::data_directory();
  // Without a data folder the status is not asked for, and the folder's error takes the place of
  // its result.
  std::expected<runtime::ToolManagement, std::string> status =
      data ? runtime::tool_management_status(*data) : std::unexpected(data.error());
  if (status) return std::move(*status);
  runtime::ToolManagement failed;
  failed.detail = status.error();
  return failed;
}

// The model service and the saved configuration, from one look at the Codex home.
std::pair<StatusItem, StatusItem> configuration_items() {
  dg::log_stage("configuration_inspection", "started");
  auto home = config::codex_home();
  std::expected<std::optional<config::ExistingConnection>, std::string> found =
      home ? config::inspect_connection(*home) : std::unexpected(home.error());
  // Both items rest on the same lookup, so one failure blocks both with the same text.
  if (!found) {
    dg::log_failure("configuration_inspection", found.error());
    return {status_item("blocked", found.error()), status_item("blocked", found.error())};
  }
  // The connection's values (model, address, key) are dropped here, unread.
  if (*found) {
    dg::log_stage("configuration_inspection", "ready");
    return {status_item("ready", "模型服务配置已保存"),
            status_item("ready", "配置已永久保存，可以关闭助手，直接打开官方 Codex")};
  }
  dg::log_stage("configuration_inspection", "missing");
  return {status_item("missing", "填写 API Key 并选择模型后连接服务"), status_item("missing", "完成连接后自动保存到官方 Codex")};
}

std::vector<DownloadItem> pending_downloads(const std::optional<fs::path>& program_folder,
                                            const std::vector<std::string>& missing) {
  // The missing list is also empty when the tool record could not be read, so a blocked tools item
  // offers no downloads. A manifest that is absent or cannot be read gives an empty list too,
  // without an error.
  if (!program_folder || missing.empty()) return {};
  auto manifest = download::read_delivered_manifest(*program_folder);
  if (!manifest || !*manifest) return {};
  return download_items(**manifest, missing);
}

}  // namespace

std::optional<fs::path> running_program_folder() {
  const auto executable = dg::running_executable();
  if (!executable) return std::nullopt;
  return executable->parent_path();
}

std::expected<std::optional<fs::path>, std::string> codex_discovery() {
  dg::log_stage("codex_discovery", "started");
  auto found = windows_app::find_official_executable();
  // The first test asks whether the lookup worked; the dereferenced one asks whether it found a
  // path. Not finding the app is logged as missing, not as a failure.
  if (!found) dg::log_failure("codex_discovery", found.error());
  else dg::log_stage("codex_discovery", *found ? "ready" : "missing");
  return found;
}

StatusItem tool_inspection(std::vector<std::string>& missing) {
  // Cleared before anything can fail, so that a blocked return does not leave ids from an earlier
  // call in the caller's list. An empty list alone therefore does not mean that the tools are
  // ready; the state of the returned item tells.
  missing.clear();
  dg::log_stage("tool_inspection", "started");
  auto data = dg::data_directory();
  std::expected<runtime::ToolPaths, std::string> record =
      data ? runtime::read_tool_paths(*data) : std::unexpected(data.error());
  if (!record) {
    dg::log_failure("tool_inspection", record.error());
    return status_item("blocked", record.error());
  }
  missing = runtime::inspect_tools(*record);
  dg::log_stage("tool_inspection", missing.empty() ? "ready" : "missing");
  return tools_item(missing);
}

StatusItem tool_inspection() {
  std::vector<std::string> missing;
  return tool_inspection(missing);
}

// A failed inspection becomes a blocked item that carries the error text, so callers have only a
// state to test.
StatusItem windows_store_status() {
  auto facts = windows_store::store_inspection();
  if (!facts) return status_item("blocked", facts.error());
  return store_item(*facts);
}

EnvironmentSnapshot build_snapshot(const std::optional<fs::path>& program_folder) {
  // The tool check and the managed-tool status look at the same tools: each tool
  // program runs once per snapshot with the same arguments.
  runtime::ToolRunMemo tool_runs;
  EnvironmentSnapshot snapshot;
  snapshot.codex = codex_item(codex_discovery());
  std::vector<std::string> missing;
  // This call fills the missing list that pending_downloads reads below, so it has to run before
  // the downloads are worked out.
  snapshot.tools = tool_inspection(missing);
  snapshot.windows_store = windows_store_status();
  snapshot.tool_management = tool_management_item();
  std::tie(snapshot.service, snapshot.configuration) = configuration_items();
  // With the tools ready the manifest is not read and the list stays empty.
  if (snapshot.tools.state != "ready") snapshot.downloads = pending_downloads(program_folder, missing);
  return snapshot;
}

EnvironmentSnapshot build_snapshot() { return build_snapshot(running_program_folder()); }

std::expected<EnvironmentSnapshot, std::string> snapshot_inspection() {
  dg::log_stage("snapshot_inspection", "started");
  // build_snapshot returns a plain snapshot and puts failed checks into its items, so an error
  // here concerns the background task itself. A snapshot with blocked items still counts as
  // completed.
  auto snapshot = dg::spawn_blocking_in_scope([] { return build_snapshot(); }, text_background_task_failed);
  if (!snapshot) {
    dg::log_failure("snapshot_inspection", snapshot.error());
    return snapshot;
  }
  dg::log_stage("snapshot_inspection", "completed");
  return snapshot;
}

}  // namespace tv::app
