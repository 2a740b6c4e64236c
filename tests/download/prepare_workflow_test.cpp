// The prepare-environment workflow's order, progress, decisions and failures, over
// a machine described step by step: each step records its call in one trace and
// answers from the machine's state, which the repair and deployment steps change
// as the real ones would (a repaired Store inspects healthy, a deployed package is
// found registered).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "download/prepare_workflow.hpp"

namespace tv::download {
namespace {

using std::filesystem::path;
namespace ws = windows_store;

// The healthy flag changes only the registration and status fields. The services are present and
// running either way, so an unhealthy machine starts as one whose Store package is merely
// unregistered, and a test then alters single fields to reach a particular refusal.
ws::Facts store_facts(bool healthy) {
  ws::Facts facts{.edition = "Professional", .build = "22631", .registered = healthy,
                  .family = std::string(ws::store_family), .status = healthy ? "Ok" : ""};
  // One entry per known service name, in the order of that list; the refusal test below indexes
  // the third entry and so needs at least three names.
  for (std::string_view name : ws::store_service_names)
    facts.services.push_back({.name = std::string(name), .present = true, .start_mode = "Manual", .status = "Running"});
  return facts;
}

// The machine the workflow sees, and what every step did to it.
struct Machine {
  // Changes during a run: handing over the installer overwrites it with store_repair_works, so the
  // inspection after the repair can answer differently from the first.
  bool store_healthy = true;
  bool store_repair_works = true;
  // Returned as it stands for every inspection while store_healthy is false, so a test can compute
  // the expected sentence from the same object it altered.
  ws::Facts unhealthy_facts = store_facts(false);
  // Used up by the first lookup that returns it, so later lookups answer from codex_installed. An
  // entry in failures under "codex_discovery" makes every lookup fail instead.
  std::optional<std::string> codex_lookup_failure;
  bool codex_installed = true;
  // Copied into codex_installed by the deployment step; false gives a deployment that reports
  // success while the next lookup finds no package.
  bool deployment_registers = true;
  bool tools_ready = true;
  // Answers windows_store_status independently of store_healthy, so the final check can fail
  // although the Store inspected healthy.
  bool store_item_ready = true;
  // Decides both what read_delivered_manifest answers and which manifest prepare_managed_tools
  // expects to receive.
  bool delivered_manifest = true;
  bool package_valid = true;
  // Empty stands for a program whose own path is unknown; the folder passed to
  // read_delivered_manifest must be this path's parent.
  std::optional<path> executable = path("programs") / "Tessarin" / "tessarin-velowyn.exe";
  // Step name → the failure text it answers with.
  std::map<std::string, std::string> failures;

  // Steps appear by name and progress calls as "progress:" plus the phase, in one sequence, so
  // their relative order can be compared.
  std::vector<std::string> trace;
  std::vector<std::string> progress;  // "phase|message"
  // Log calls go here and not into the trace, so logging a failure does not displace the failed
  // step as the trace's last entry.
  std::vector<std::string> records;   // "stage|outcome" and "stage|failed:text"

  // The call is recorded before the failure is looked up, so a failing step still shows in the
  // trace. The entry is not erased: a second call would fail again and be counted.
  std::optional<std::string> fails(const std::string& step) {
    trace.push_back(step);
    if (auto it = failures.find(step); it != failures.end()) return it->second;
    return std::nullopt;
  }

  // The returned steps capture this machine by pointer, so it must outlive them and stay in place.
  // Their answers are read from its fields at call time, which is how one step's effect reaches
  // the next.
  PrepareSteps steps() {
    const path data = "C:\\users\\u\\AppData\\Local\\Tessarin\\Velowyn";
    // The two manifests differ in component id and version, so the equality checks in the later
    // steps can tell which one was passed along.
    const ReleaseManifest delivered{.version = 1, .components = {{.id = "git", .version = "2.0.0"}}};
    const ReleaseManifest built_in{.version = 1, .components = {{.id = "rg", .version = "1.0.0"}}};
    PrepareSteps s;
    s.data_directory = [this, data]() -> std::expected<path, std::string> {
      if (auto f = fails("data_directory")) return std::unexpected(*f);
      return data;
    };
    // Recorded twice: phase and message for comparing the texts, and the phase alone in the trace
    // for its place among the steps.
    s.progress = [this](std::string_view phase, std::string_view message) {
      progress.push_back(std::string(phase) + "|" + std::string(message));
      trace.push_back("progress:" + std::string(phase));
    };
    s.log_stage = [this](std::string_view stage, std::string_view outcome) {
      records.push_back(std::string(stage) + "|" + std::string(outcome));
    };
    s.log_failure = [this](std::string_view stage, std::string_view text) {
      records.push_back(std::string(stage) + "|failed:" + std::string(text));
    };
    // Reads store_healthy anew on each call, so the inspection that follows a successful hand-over
    // reports a healthy Store.
    s.store_inspection = [this]() -> std::expected<ws::Facts, std::string> {
      if (auto f = fails("store_inspection")) return std::unexpected(*f);
      return store_healthy ? store_facts(true) : unhealthy_facts;
    };
    s.require_authorization_session = [this]() -> StepDone {
      if (auto f = fails("require_authorization_session")) return std::unexpected(*f);
      return {};
    };
    // The digest is an arbitrary 64-character text; the hand-over step expects the same one, which
    // shows that the acquired copy was passed on.
    s.acquire_store_installer = [this](const path&) -> std::expected<StoreInstallerCopy, std::string> {
      if (auto f = fails("acquire_store_installer")) return std::unexpected(*f);
      return StoreInstallerCopy{"C:\\store-installer\\MicrosoftStoreInstaller-ab.exe", std::string(64, 'a')};
    };
    s.hand_over_store_installer = [this](const StoreInstallerCopy& copy) -> StepDone {
      if (auto f = fails("hand_over_store_installer")) return std::unexpected(*f);
      EXPECT_EQ(copy.sha256, std::string(64, 'a'));
      // Reached only when the hand-over itself did not fail, so a failing hand-over leaves the
      // Store as it was.
      store_healthy = store_repair_works;
      return {};
    };
    // Answers in order of precedence: a lasting failure from the map, then the one-time failure,
    // then the installed state.
    s.codex_discovery = [this]() -> std::expected<std::optional<path>, std::string> {
      if (auto f = fails("codex_discovery")) return std::unexpected(*f);
      if (codex_lookup_failure) {
        // The text is copied out first, because the reset destroys the string it is read from.
        std::string text = *codex_lookup_failure;
        codex_lookup_failure.reset();
        return std::unexpected(text);
      }
      // A successful answer holding an empty optional means the lookup worked and found no
      // package, which is different from a lookup that failed.
      if (!codex_installed) return std::optional<path>();
      return std::optional<path>(path("C:\\Program Files\\WindowsApps\\OpenAI.Codex"));
    };
    // This step, the Store status and the executable path have no error channel, so they write to
    // the trace directly and an entry for them in failures has no effect.
    s.tool_inspection = [this]() -> std::string {
      trace.push_back("tool_inspection");
      return tools_ready ? "ready" : "missing";
    };
    s.windows_store_status = [this]() -> std::string {
      trace.push_back("windows_store_status");
      return store_item_ready ? "ready" : "blocked";
    };
    s.executable_path = [this]() {
      trace.push_back("executable_path");
      return executable;
    };
    s.read_delivered_manifest = [this, delivered](const path& folder)
        -> std::expected<std::optional<ReleaseManifest>, std::string> {
      if (auto f = fails("read_delivered_manifest")) return std::unexpected(*f);
      // Dereferences the program path, so the workflow must already have stopped at
      // executable_path when that is empty.
      EXPECT_EQ(folder, executable->parent_path());
      // An empty optional is not an error: it says that no manifest lies beside the program and
      // leads the workflow to the built-in copy.
      if (!delivered_manifest) return std::optional<ReleaseManifest>();
      return std::optional<ReleaseManifest>(delivered);
    };
    s.stage_delivered_components = [this, delivered](const path&, const path&, const ReleaseManifest& m) -> StepDone {
      if (auto f = fails("stage_delivered_components")) return std::unexpected(*f);
      EXPECT_EQ(m, delivered);
      return {};
    };
    s.built_in_manifest = [this, built_in]() -> std::expected<ReleaseManifest, std::string> {
      if (auto f = fails("built_in_manifest")) return std::unexpected(*f);
      return built_in;
    };
    s.prepare_managed_tools = [this, delivered, built_in](const path&, const ReleaseManifest& m) -> StepDone {
      if (auto f = fails("prepare_managed_tools")) return std::unexpected(*f);
      // The tools must be prepared from the delivered manifest when there is one and from the
      // built-in copy otherwise; mixing the two up fails here.
      EXPECT_EQ(m, delivered_manifest ? delivered : built_in);
      // Makes the final tool inspection answer "ready"; a test that replaces this step leaves the
      // tools missing.
      tools_ready = true;
      return {};
    };
    // The file name codex-ab.msix serves as a token: validation copies it into the component's
    // sha256, and deployment compares that with the name of the package it is given.
    s.download_from_mirror = [this](const path& d) -> std::expected<path, std::string> {
      if (auto f = fails("download_from_mirror")) return std::unexpected(*f);
      return d / "installers" / "codex-ab.msix";
    };
    s.official_offline_validation = [this](const path& p) -> std::expected<Component, std::string> {
      if (auto f = fails("official_offline_validation")) return std::unexpected(*f);
      // Fails separately from the failures map because the workflow answers an invalid package
      // with one more step, the reset of the mirror's record.
      if (!package_valid) return std::unexpected(std::string("安装包签名无效"));
      return Component{.id = "codex", .sha256 = p.filename().string()};
    };
    s.reset_mirror_completion = [this](const path&) -> StepDone {
      if (auto f = fails("reset_mirror_completion")) return std::unexpected(*f);
      return {};
    };
    s.deploy_with_authorization = [this](const path& p, const Component& c) -> StepDone {
      if (auto f = fails("deploy_with_authorization")) return std::unexpected(*f);
      EXPECT_EQ(c.sha256, p.filename().string());
      // Lets the lookup after the deployment find the package, unless the test asked for a
      // deployment that registers nothing.
      codex_installed = deployment_registers;
      return {};
    };
    s.persist_tool_directories = [this](const path&) -> StepDone {
      if (auto f = fails("persist_tool_directories")) return std::unexpected(*f);
      return {};
    };
    s.log_persistent_tool_path = [this](std::string_view outcome) {
      records.push_back("persistent_tool_path|" + std::string(outcome));
    };
    return s;
  }

  StepDone run() {
    // The steps are kept in a local so that they last for the whole workflow call. The machine
    // keeps its changed state and its trace afterwards, which is what the tests examine.
    const PrepareSteps s = steps();
    return prepare_environment_workflow(s);
  }
};

// Store, Codex and tools are all missing while the remaining defaults let each step succeed, so a
// run passes through the repair, the tools and the package installation.
Machine fresh_machine() {
  Machine m;
  m.store_healthy = false;
  m.codex_installed = false;
  m.tools_ready = false;
  return m;
}

// The calls that close each successful run traced in full below; the tool directories are
// persisted only after both lookups and the Store status have answered.
const std::vector<std::string> final_check_trace{
    "progress:verify", "codex_discovery", "tool_inspection", "windows_store_status", "persist_tool_directories"};

TEST(PrepareWorkflow, ReadyMachineRunsOnlyTheChecksAndPutsTheToolsOnThePath) {
  Machine m;
  ASSERT_TRUE(m.run());
  // With nothing missing, the inspection is followed directly by the final check, so Codex and the
  // tools are looked up twice in one run.
  std::vector<std::string> expected{"data_directory", "progress:inspect", "store_inspection", "codex_discovery",
                                    "tool_inspection"};
  expected.insert(expected.end(), final_check_trace.begin(), final_check_trace.end());
  EXPECT_EQ(m.trace, expected);  // no session test, no download, no deployment
  EXPECT_EQ(m.progress, (std::vector<std::string>{"inspect|正在检查 Microsoft Store 与系统安装服务",
                                                  "verify|正在复查全部环境组件"}));
  EXPECT_EQ(m.records, (std::vector<std::string>{"persistent_tool_path|started", "persistent_tool_path|completed"}));
}

TEST(PrepareWorkflow, FreshMachineGoesThroughEveryPhaseInOrder) {
  Machine m = fresh_machine();
  ASSERT_TRUE(m.run());
  // Some steps occur twice by design: the session is tested before the Store repair and again
  // before the tools and package are installed, and the data directory is asked for again once the
  // delivered manifest has been read.
  std::vector<std::string> expected{
      "data_directory", "progress:inspect", "store_inspection",
      // Store repair
      "require_authorization_session", "progress:download", "acquire_store_installer", "progress:install",
      "hand_over_store_installer", "progress:verify", "store_inspection",
      // discovery
      "codex_discovery", "tool_inspection", "require_authorization_session",
      // tools
      "progress:manifest", "executable_path", "read_delivered_manifest", "data_directory",
      "stage_delivered_components", "prepare_managed_tools",
      // official package
      "progress:download", "download_from_mirror", "progress:verify", "official_offline_validation",
      "progress:install", "deploy_with_authorization", "progress:verify", "codex_discovery"};
  expected.insert(expected.end(), final_check_trace.begin(), final_check_trace.end());
  EXPECT_EQ(m.trace, expected);
  // The phase alone does not identify a moment, since "verify" comes four times; the message tells
  // the Store, package, registration and final checks apart.
  EXPECT_EQ(m.progress, (std::vector<std::string>{
                            "inspect|正在检查 Microsoft Store 与系统安装服务",
                            "download|正在准备内置 Microsoft Store 安装程序",
                            "install|正在静默补装 Microsoft Store 并修复依赖服务",
                            "verify|正在复查 Microsoft Store 注册与依赖服务",
                            "manifest|正在获取并校验资源清单",
                            "download|正在从镜像下载 Codex 离线包",
                            "verify|正在验证离线包签名、版本和系统要求",
                            "install|正在静默安装官方 Codex",
                            "verify|正在复查官方应用注册",
                            "verify|正在复查全部环境组件",
                        }));
  // Only the manifest and tool path stages are logged in a run without failures; Store repair and
  // deployment leave no record here.
  EXPECT_EQ(m.records, (std::vector<std::string>{"manifest_bundle|started", "manifest_bundle|verified_and_staged",
                                                 "persistent_tool_path|started", "persistent_tool_path|completed"}));
}

TEST(PrepareWorkflow, WithoutADeliveredManifestTheBuiltInCopyIsUsed) {
  Machine m;
  // The tools are the only thing missing, which takes the run to the manifest without a Store
  // repair or a package installation.
  m.tools_ready = false;
  m.delivered_manifest = false;
  ASSERT_TRUE(m.run());
  // The outcome is logged under manifest_release_snapshot in place of "verified_and_staged", so
  // the log shows which manifest was used.
  EXPECT_EQ(m.records, (std::vector<std::string>{"manifest_bundle|started",
                                                 "manifest_release_snapshot|verified_main_site_download",
                                                 "persistent_tool_path|started", "persistent_tool_path|completed"}));
  // Tools only: no Codex download.
  EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "download_from_mirror"), 0);
  // Only delivered components are staged; the built-in manifest goes straight to the preparation
  // of the tools.
  EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "stage_delivered_components"), 0);
}

// Every step that can fail ends the run with its own text, unchanged, as its last
// call: nothing after it runs and nothing is tried again.
TEST(PrepareWorkflow, EachFailureEndsTheRunWithItsTextAndNothingIsRetried) {
  // Two more steps are left out: built_in_manifest is not reached while a manifest is delivered,
  // and a failed codex_discovery leads to a reinstallation before it can end the run.
  const std::vector<std::string> steps{
      "data_directory", "store_inspection", "require_authorization_session", "acquire_store_installer",
      "hand_over_store_installer", "read_delivered_manifest", "stage_delivered_components",
      "prepare_managed_tools", "download_from_mirror", "deploy_with_authorization", "persist_tool_directories"};
  // (A failed validation also resets the mirror's record: its own test below.)
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    // A new machine for each step, with everything missing, because a ready machine would never
    // reach most of the listed steps.
    Machine m = fresh_machine();
    // The step's name is part of the text, so an error taken from another step would not match,
    // and the error codes and punctuation show whether the text was reworded on the way.
    const std::string text = "失败于 " + step + "；系统错误 5 / 0x00000005。请重试。";
    m.failures[step] = text;
    const StepDone result = m.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
    ASSERT_FALSE(m.trace.empty());
    EXPECT_EQ(m.trace.back(), step);
    // A complete run calls data_directory, store_inspection and require_authorization_session
    // twice, so a count of one also shows that the failure stopped the run at the first call.
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), step), 1);
    EXPECT_EQ(std::count(m.records.begin(), m.records.end(), "persistent_tool_path|completed"), 0);
  }
}

TEST(PrepareWorkflow, StoreRepairRefusalsComeInTheirOrder) {
  {
    SCOPED_TRACE("blocked by policy while the session has ended: the session's text");
    Machine m = fresh_machine();
    // Both reasons to refuse hold at once; getting the session's text back shows that the session
    // is tested before the policy.
    m.unhealthy_facts.blocked_by_policy = true;
    m.failures["require_authorization_session"] = "安装授权已失效或尚未完成，请重新点击开始安装并授权";
    EXPECT_EQ(m.run().error(), "安装授权已失效或尚未完成，请重新点击开始安装并授权");
  }
  {
    SCOPED_TRACE("a service reported absent: the Store sentence, no installer staged");
    Machine m = fresh_machine();
    // A single absent service is enough to refuse the repair, even though the others are present.
    m.unhealthy_facts.services[2].present = false;
    EXPECT_EQ(m.run().error(), ws::store_status_message(m.unhealthy_facts));
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "acquire_store_installer"), 0);
  }
  {
    SCOPED_TRACE("an empty service list passes the test and the repair runs");
    Machine m = fresh_machine();
    // The refusal needs a service that is reported absent; with no entries there is none, so
    // missing information does not block the repair.
    m.unhealthy_facts.services.clear();
    EXPECT_TRUE(m.run());
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "hand_over_store_installer"), 1);
  }
  {
    SCOPED_TRACE("still unhealthy after the repair: the sentence for the new facts");
    Machine m = fresh_machine();
    // The hand-over succeeds but the Store stays unhealthy, so the second inspection returns the
    // same facts and the run ends on their sentence.
    m.store_repair_works = false;
    EXPECT_EQ(m.run().error(), ws::store_status_message(m.unhealthy_facts));
    EXPECT_EQ(m.trace.back(), "store_inspection");
  }
}

TEST(PrepareWorkflow, AFailedLookupIsRecordedAndThePackageInstalledAgain) {
  Machine m;
  // Everything else on this machine is ready. The first lookup fails and is treated as a missing
  // package, the deployment runs, and the later lookups succeed because the failure has been used
  // up.
  m.codex_lookup_failure = "无法检查官方 Codex 安装状态";
  ASSERT_TRUE(m.run());
  EXPECT_EQ(m.records.front(), "codex_reinstall_required|failed:无法检查官方 Codex 安装状态");
  // One session test only, the one before the installation, since a healthy Store needs no repair.
  EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "require_authorization_session"), 1);
  EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "deploy_with_authorization"), 1);
}

TEST(PrepareWorkflow, APackageThatFailsValidationResetsTheMirrorsCompletionRecord) {
  {
    Machine m = fresh_machine();
    m.package_valid = false;
    EXPECT_EQ(m.run().error(), "安装包签名无效");
    // The reset is the last call, so the package is neither downloaded a second time nor deployed
    // within the same run.
    EXPECT_EQ(m.trace.back(), "reset_mirror_completion");
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "deploy_with_authorization"), 0);
  }
  {
    SCOPED_TRACE("the reset's own failure takes precedence");
    Machine m = fresh_machine();
    m.package_valid = false;
    // Validation and reset both fail here, and the caller gets the reset's text instead of the
    // signature's.
    m.failures["reset_mirror_completion"] = "另一个下载正在进行，请稍后重试";
    EXPECT_EQ(m.run().error(), "另一个下载正在进行，请稍后重试");
  }
  {
    SCOPED_TRACE("a valid package leaves the record alone");
    Machine m = fresh_machine();
    ASSERT_TRUE(m.run());
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "reset_mirror_completion"), 0);
  }
}

TEST(PrepareWorkflow, RegistrationAndFinalCheckFailures) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and receive the
    // machine to alter.
    void (*arrange)(Machine&);
    std::string text;
    bool path_touched;
  };
  const std::vector<Case> cases{
      {"deployed but not registered", [](Machine& m) { m.deployment_registers = false; },
       std::string(text_codex_still_missing), false},
      {"Store item not ready at the end", [](Machine& m) { m.store_item_ready = false; }, std::string(text_not_ready),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m = fresh_machine();
    c.arrange(m);
    EXPECT_EQ(m.run().error(), c.text);
    // Both failures come before the tool directories would be persisted, so an incomplete
    // environment does not reach the tool path.
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "persist_tool_directories"), 0);
  }
  {
    SCOPED_TRACE("lookup failure after the deployment: its text");
    Machine m;
    // Set in the map, this failure lasts for each lookup, unlike codex_lookup_failure, so the
    // reinstallation cannot clear it.
    m.failures["codex_discovery"] = "无法检查官方 Codex 安装状态";
    // Phase 3 turns the failure into a reinstall, whose re-check then fails with it.
    EXPECT_EQ(m.run().error(), "无法检查官方 Codex 安装状态");
    EXPECT_EQ(m.trace.back(), "codex_discovery");
    EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), "deploy_with_authorization"), 1);
  }
  {
    SCOPED_TRACE("lookup failure at the final check: its text");
    // The app is found in Phase 3, so nothing is installed; only the final check's
    // own lookup fails.
    Machine m;
    PrepareSteps s = m.steps();
    // The capture copies the original step before the assignment replaces it. Call one goes to
    // that copy, which finds the app and writes its own trace entry; from call two on, the
    // replacement writes the entry itself and fails.
    s.codex_discovery = [&m, lookups = 0, found = s.codex_discovery]() mutable
        -> std::expected<std::optional<path>, std::string> {
      if (++lookups < 2) return found();
      m.trace.push_back("codex_discovery");
      return std::unexpected(std::string("无法检查官方 Codex 安装状态"));
    };
    EXPECT_EQ(prepare_environment_workflow(s).error(), "无法检查官方 Codex 安装状态");
    // The run stops at the second lookup: the final check's tool inspection and Store status do
    // not follow it.
    EXPECT_EQ(m.trace, (std::vector<std::string>{"data_directory", "progress:inspect", "store_inspection",
                                                 "codex_discovery", "tool_inspection", "progress:verify",
                                                 "codex_discovery"}));
    EXPECT_EQ(m.progress.back(), "verify|正在复查全部环境组件");
  }
  {
    SCOPED_TRACE("tools still missing after their preparation");
    Machine m;
    m.tools_ready = false;
    PrepareSteps s = m.steps();
    // Reports success without setting tools_ready, so only the final check's own inspection can
    // notice that the tools are still missing.
    s.prepare_managed_tools = [](const std::filesystem::path&, const ReleaseManifest&) -> StepDone { return {}; };
    EXPECT_EQ(prepare_environment_workflow(s).error(), text_not_ready);
  }
}

TEST(PrepareWorkflow, ProgramFolderOfTheManifest) {
  // An unknown program path and a bare file name get different texts; the bare name is a known
  // path, but its parent folder is empty.
  for (const auto& [executable, text] : std::vector<std::pair<std::optional<path>, std::string_view>>{
           {std::nullopt, text_program_folder_unknown}, {path("tessarin-velowyn.exe"), text_program_folder_invalid}}) {
    Machine m;
    m.tools_ready = false;
    m.executable = executable;
    EXPECT_EQ(m.run().error(), text);
    // Ending here matters to the fake as well, because read_delivered_manifest dereferences the
    // executable path.
    EXPECT_EQ(m.trace.back(), "executable_path");
  }
}

TEST(PrepareWorkflow, StatusNotReadyIsTrueUnlessExactlyReady) {
  EXPECT_FALSE(status_not_ready("ready"));
  // The comparison is exact: another letter case, a trailing space or an empty text counts as not
  // ready.
  for (std::string_view state : {"missing", "blocked", "Ready", "ready ", ""}) EXPECT_TRUE(status_not_ready(state));
}

}  // namespace
}  // namespace tv::download
