// The snapshot's items decided from the checks' results, and its written form.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "app/environment_snapshot.hpp"
#include "download/manifest.hpp"

namespace tv::app {
namespace {

using nlohmann::json;
using windows_store::Facts;
using windows_store::Service;

// The order of the services matters to the cases below, which change them by position: index 1 is
// ClipSVC, index 2 is InstallService and the last is BITS.
Facts healthy_store() {
  Facts facts{"Professional", "22631", false, true, "Microsoft.WindowsStore_8wekyb3d8bbwe", "Ok", {}};
  for (const char* name : {"AppXSvc", "ClipSVC", "InstallService", "wuauserv", "BITS"})
    facts.services.push_back(Service{name, true, "Manual", "Running"});
  return facts;
}

TEST(SnapshotItems, StoreStateAgreesWithItsSentence) {
  struct Case {
    const char* name;
    std::function<void(Facts&)> change;
    const char* state;
  };
  // Each change starts from a fresh healthy Store. Copying the first service over the last leaves
  // five entries, with AppXSvc twice and BITS gone, so counting the entries is not enough to pass.
  // A disabled service or a broken registration gives "missing"; a policy or an absent service
  // gives "blocked".
  const std::vector<Case> cases = {
      {"healthy", [](Facts&) {}, "ready"},
      {"blocked by policy", [](Facts& f) { f.blocked_by_policy = true; }, "blocked"},
      {"a service missing from the list", [](Facts& f) { f.services.pop_back(); }, "blocked"},
      {"a service listed twice", [](Facts& f) { f.services.back() = f.services.front(); }, "blocked"},
      {"a service not present", [](Facts& f) { f.services[1].present = false; }, "blocked"},
      {"a disabled service", [](Facts& f) { f.services[2].start_mode = "Disabled"; }, "missing"},
      {"registered but broken", [](Facts& f) { f.status = "Modified"; }, "missing"},
      {"not registered", [](Facts& f) { f.registered = false; f.family.clear(); f.status.clear(); }, "missing"},
  };
  // The sentence is taken from store_status_message for an empty service list and not copied here,
  // so the check in the loop keeps working when its wording changes.
  const std::string cannot_install = windows_store::store_status_message([] {
    Facts f = healthy_store();
    f.services.clear();
    return f;
  }());
  for (const Case& c : cases) {
    Facts facts = healthy_store();
    c.change(facts);
    const StatusItem item = store_item(facts);
    EXPECT_EQ(item.state, c.state) << c.name;
    EXPECT_EQ(item.detail, windows_store::store_status_message(facts)) << c.name;
    // A sentence that says the store cannot be installed never comes with "missing".
    if (item.detail == cannot_install) { EXPECT_EQ(item.state, "blocked") << c.name; }
  }
}

TEST(SnapshotItems, CodexToolsAndDownloads) {
  // codex_item tells three results apart: a path is ready, an empty optional is missing, and an
  // error is blocked with its own text as the detail.
  EXPECT_EQ(codex_item(std::filesystem::path("C:\\app\\Codex.exe")), status_item("ready", "官方 Codex 已安装"));
  EXPECT_EQ(codex_item(std::optional<std::filesystem::path>()), status_item("missing", "未发现官方 Codex，需要准备官方安装包"));
  EXPECT_EQ(codex_item(std::unexpected(std::string("官方应用主程序缺失，请修复安装"))),
            status_item("blocked", "官方应用主程序缺失，请修复安装"));
  EXPECT_EQ(tools_item({}), status_item("ready", "Git、Node、Python 和搜索工具已就绪"));
  EXPECT_EQ(tools_item({"git", "rg"}), status_item("missing", "需要准备：git、rg"));

  download::ReleaseManifest manifest;
  // The components are arranged to test order and filters. rg stands before git, so the result
  // {300, 100} follows the manifest and not the list of names. The Linux git of 1 byte is passed
  // over, and node is left out because it was not asked for.
  manifest.components = {
      {"rg", "14", "windows", "x86_64", "u", 300, "h", {}},
      {"node", "20", "windows", "x86_64", "u", 200, "h", {}},
      {"git", "2", "linux", "x86_64", "u", 1, "h", {}},
      {"git", "2", "windows", "x86_64", "u", 100, "h", {}},
      {"codex-desktop", "26", "windows", "x86_64", "u", 9, "h", {}},
  };
  EXPECT_EQ(download_items(manifest, {"git", "rg"}),
            (std::vector<DownloadItem>{{300, "内置搜索工具"}, {100, "内置 Git"}}));
  EXPECT_TRUE(download_items(manifest, {}).empty());
}

TEST(SnapshotItems, WrittenFormKeepsItsKeyOrders) {
  EnvironmentSnapshot snapshot;
  snapshot.codex = status_item("missing", "c");
  snapshot.tools = status_item("ready", "t");
  snapshot.service = status_item("blocked", "s");
  snapshot.configuration = status_item("blocked", "s");
  snapshot.tool_management.detail = "d";
  snapshot.downloads = {{5, "内置 Git"}};
  // windows_store has not been set yet, and its key is absent from the text instead of being null.
  // The comparison is with the exact text because parsing into plain json would lose the key
  // order.
  std::string text = snapshot_to_json(snapshot).dump();
  EXPECT_EQ(text,
            R"({"platform":"windows","architecture":"x86_64","codex":{"state":"missing","detail":"c"},)"
            R"("tools":{"state":"ready","detail":"t"},"tool_management":{"can_update":false,"can_rollback":false,"detail":"d","tools":[]},)"
            R"("service":{"state":"blocked","detail":"s"},"configuration":{"state":"blocked","detail":"s"},)"
            R"("account":{"detail":"账户功能预留","state":"reserved"},"notices":[],"downloads":[{"bytes":5,"name":"内置 Git"}]})");
  snapshot.windows_store = status_item("ready", "w");
  snapshot.downloads.clear();
  // Here only the values matter, so plain json is enough. Once set, the Store item appears, and an
  // emptied download list is still written as an array.
  const json again = json::parse(snapshot_to_json(snapshot).dump());
  EXPECT_EQ(again["windows_store"], (json{{"state", "ready"}, {"detail", "w"}}));
  EXPECT_EQ(again["downloads"], json::array());
  // On its own, an item is written with "detail" first, the reverse of its order inside the
  // snapshot.
  EXPECT_EQ(status_item_value(snapshot.codex).dump(), R"({"detail":"c","state":"missing"})");
}

}  // namespace
}  // namespace tv::app
