// The snapshot's items and written form, decided from the checks' results.
#include "app/environment_snapshot.hpp"

#include <algorithm>

#include "download/manifest.hpp"

namespace tv::app {

StatusItem status_item(std::string_view state, std::string_view detail) {
  return StatusItem{std::string(state), std::string(detail)};
}

namespace {

nlohmann::ordered_json item_json(const StatusItem& item) {
  return nlohmann::ordered_json{{"state", item.state}, {"detail", item.detail}};
}

// An empty result means the id has no display name, and download_items leaves such a component
// out.
std::string_view download_name(std::string_view id) {
  if (id == "git") return "内置 Git";
  if (id == "node") return "内置 Node.js";
  if (id == "python") return "内置 Python";
  if (id == "rg") return "内置搜索工具";
  return {};
}

}  // namespace

// ordered_json keeps the order of insertion, so the order of these statements is the order the
// page receives. A snapshot without a Store item has no windows_store key at all, whereas the
// diagnostics document writes null for it.
nlohmann::ordered_json snapshot_to_json(const EnvironmentSnapshot& snapshot) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["platform"] = "windows";
  out["architecture"] = "x86_64";
  out["codex"] = item_json(snapshot.codex);
  out["tools"] = item_json(snapshot.tools);
  if (snapshot.windows_store) out["windows_store"] = item_json(*snapshot.windows_store);
  out["tool_management"] = runtime::tool_management_json(snapshot.tool_management);
  out["service"] = item_json(snapshot.service);
  out["configuration"] = item_json(snapshot.configuration);
  // Nothing sorts these keys; they come out sorted because they are written that way, detail
  // before state here and bytes before name below.
  out["account"] = nlohmann::ordered_json{{"detail", "账户功能预留"}, {"state", "reserved"}};
  out["notices"] = nlohmann::ordered_json::array();
  nlohmann::ordered_json downloads = nlohmann::ordered_json::array();
  for (const DownloadItem& item : snapshot.downloads)
    downloads.push_back(nlohmann::ordered_json{{"bytes", item.bytes}, {"name", item.name}});
  out["downloads"] = std::move(downloads);
  return out;
}

// Unlike ordered_json, nlohmann::json sorts its keys, so detail comes before state in the output
// whatever the order here.
nlohmann::json status_item_value(const StatusItem& item) {
  return nlohmann::json{{"state", item.state}, {"detail", item.detail}};
}

// The outer level tells whether the lookup worked, the inner one whether it found the app. An
// error therefore gives blocked, and an empty result gives missing.
StatusItem codex_item(const std::expected<std::optional<std::filesystem::path>, std::string>& lookup) {
  if (!lookup) return status_item("blocked", lookup.error());
  if (*lookup) return status_item("ready", "官方 Codex 已安装");
  return status_item("missing", "未发现官方 Codex，需要准备官方安装包");
}

StatusItem tools_item(const std::vector<std::string>& missing) {
  if (missing.empty()) return status_item("ready", "Git、Node、Python 和搜索工具已就绪");
  std::string detail = "需要准备：";
  // The separator goes before each id but the first: git and rg give "需要准备：git、rg".
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) detail += "、";
    detail += missing[i];
  }
  return status_item("missing", detail);
}

StatusItem store_item(const windows_store::Facts& facts) {
  const bool service_absent = std::any_of(facts.services.begin(), facts.services.end(),
                                          [](const windows_store::Service& s) { return !s.present; });
  std::string_view state = "missing";
  // Health is decided first and wins over the other tests. The state stays missing only when no
  // policy blocks the Store, no listed service is absent and the service list is complete. The
  // last test is needed as well because any_of is false for an empty list.
  if (windows_store::store_healthy(facts)) state = "ready";
  else if (facts.blocked_by_policy || service_absent || !windows_store::store_services_complete(facts.services))
    state = "blocked";
  return status_item(state, windows_store::store_status_message(facts));
}

std::vector<DownloadItem> download_items(const download::ReleaseManifest& manifest, const std::vector<std::string>& missing) {
  std::vector<DownloadItem> items;
  for (const download::Component& component : manifest.components) {
    if (component.platform != "windows" || component.architecture != "x86_64") continue;
    const std::string_view name = download_name(component.id);
    if (name.empty()) continue;
    // The manifest sets the order, not the missing list: with git, node and rg in the manifest and
    // rg, git missing, the result is git, then rg.
    if (std::find(missing.begin(), missing.end(), component.id) == missing.end()) continue;
    items.push_back(DownloadItem{component.bytes, std::string(name)});
  }
  return items;
}

}  // namespace tv::app
