// `companion_diagnostics`: the snapshot and two platform probes collected into the
// command document, then diagnostics.json written, shown and reported to the page.
// The probes and the export run on threads of their own without the command's
// operation scope, so their records go under the process.

#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/environment_snapshot.hpp"
#include "config/codex_home.hpp"
#include "diagnostics/diagnostics_export.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/own_thread.hpp"
#include "diagnostics/paths.hpp"
#include "windows_app/package_health.hpp"
#include "windows_store/store_facts.hpp"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

nlohmann::json unavailable(const std::string& error) { return nlohmann::json{{"available", false}, {"error", error}}; }

nlohmann::json platform_health() {
  nlohmann::json health = nlohmann::json::object();
  auto packages = windows_app::package_health();
  health["packages"] = packages ? std::move(*packages) : unavailable(packages.error());
  auto facts = windows_store::store_inspection();
  health["store"] = facts ? windows_store::facts_to_json(*facts) : unavailable(facts.error());
  return health;
}

nlohmann::json command_document(const EnvironmentSnapshot& snapshot, nlohmann::json health) {
  nlohmann::json document = nlohmann::json::object();
  document["architecture"] = "x86_64";
  document["codex"] = status_item_value(snapshot.codex);
  document["configuration"] = status_item_value(snapshot.configuration);
  document["notices"] = nlohmann::json::array();
  document["platform"] = "windows";
  document["platform_health"] = std::move(health);
  document["service"] = status_item_value(snapshot.service);
  document["tools"] = status_item_value(snapshot.tools);
  document["version"] = diagnostics::product_version;
  document["windows_store"] = snapshot.windows_store ? status_item_value(*snapshot.windows_store) : nlohmann::json(nullptr);
  return document;
}

}  // namespace

// The window was checked and the gate taken by the frame; the export needs neither.
CommandResult companion_diagnostics(const CallingWindow&, shutdown::Runtime&) {
  test_seam::reach_work("companion_diagnostics");
  std::optional<EnvironmentSnapshot> snapshot;
  if (auto taken = current_snapshot()) snapshot = std::move(*taken);
  else return std::unexpected(taken.error());
  auto data = diagnostics::data_directory();
  if (!data) return std::unexpected(data.error());
  std::optional<fs::path> home;
  if (auto located = config::codex_home()) home = std::move(*located);

  auto health = diagnostics::run_on_own_thread([] { return platform_health(); });
  if (!health) return std::unexpected(std::string("无法完成Windows应用健康诊断"));
  nlohmann::json document = command_document(*snapshot, std::move(*health));
  snapshot.reset();

  auto exported = diagnostics::run_on_own_thread([&] { return diagnostics::export_diagnostics(*data, home, std::move(document)); });
  if (!exported) return std::unexpected(std::string("诊断导出任务异常"));
  if (!*exported) return std::unexpected(exported->error());
  const auto value = diagnostics::diagnostics_export_to_value(**exported);
  if (!value) return std::unexpected(std::string("无法返回诊断文件位置"));
  return value->dump();
}

}  // namespace tv::app
