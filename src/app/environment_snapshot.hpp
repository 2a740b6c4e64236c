#pragma once
// The environment snapshot: one live answer to whether this PC is ready, item by
// item (official app, tools, Microsoft Store, managed-tool status, model service,
// saved configuration, the reserved account, the tool packages still to prepare).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/tool_status.hpp"
#include "windows_store/store_facts.hpp"

namespace tv::download {
struct ReleaseManifest;
}

namespace tv::app {

struct StatusItem {
  std::string state;
  std::string detail;
  friend bool operator==(const StatusItem&, const StatusItem&) = default;
};

struct DownloadItem {
  std::uint64_t bytes = 0;
  std::string name;
  friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

struct EnvironmentSnapshot {
  StatusItem codex;
  StatusItem tools;
  std::optional<StatusItem> windows_store;
  runtime::ToolManagement tool_management;
  StatusItem service;
  StatusItem configuration;
  std::vector<DownloadItem> downloads;
};

inline constexpr std::string_view text_background_task_failed = "后台检查或启动任务异常";

[[nodiscard]] StatusItem status_item(std::string_view state, std::string_view detail);

// The page's form: keys in the snapshot's order, `account` and each download item
// with their keys sorted.
[[nodiscard]] nlohmann::ordered_json snapshot_to_json(const EnvironmentSnapshot& snapshot);
// A status item inside the diagnostics document (keys sorted).
[[nodiscard]] nlohmann::json status_item_value(const StatusItem& item);

// The `codex` item from the lookup's result.
[[nodiscard]] StatusItem codex_item(const std::expected<std::optional<std::filesystem::path>, std::string>& lookup);
// The `tools` item from the ids found missing, in the fixed tool order.
[[nodiscard]] StatusItem tools_item(const std::vector<std::string>& missing);
// The `windows_store` item: the state and the sentence decided by the same facts,
// so that a service list the sentence calls broken is never "missing".
[[nodiscard]] StatusItem store_item(const windows_store::Facts& facts);
// The download list: each Windows x86_64 tool component of the manifest, in its
// order, whose tool is among `missing`.
[[nodiscard]] std::vector<DownloadItem> download_items(const download::ReleaseManifest& manifest,
                                                      const std::vector<std::string>& missing);

// The checks, each logging its own stages.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> codex_discovery();
[[nodiscard]] StatusItem tool_inspection();
// The same, also giving the ids found missing (the download list takes them
// instead of looking each tool up once more).
[[nodiscard]] StatusItem tool_inspection(std::vector<std::string>& missing);
[[nodiscard]] StatusItem windows_store_status();
// Every check, one after another on the calling thread; never fails. The download
// list reads the manifest delivered in the program folder (by default the folder
// of the running executable).
[[nodiscard]] EnvironmentSnapshot build_snapshot();
[[nodiscard]] EnvironmentSnapshot build_snapshot(const std::optional<std::filesystem::path>& program_folder);
// The folder of the running executable; none when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> running_program_folder();
// The build on a thread of its own inside a copy of the calling command's scope,
// between the `snapshot_inspection` records.
[[nodiscard]] std::expected<EnvironmentSnapshot, std::string> snapshot_inspection();
[[nodiscard]] inline std::expected<EnvironmentSnapshot, std::string> current_snapshot() { return snapshot_inspection(); }

}  // namespace tv::app
