// The inspection, launch, diagnostics and connection commands over the test host:
// the snapshot's checks answered by the PowerShell double, the Codex home a scratch
// folder named by CODEX_HOME, the relay a local server, a held session's worker a
// stand-in. The program's data directory is the prefix's own, so
// these tests run alone.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "command_test_support.hpp"
#include "app/environment_snapshot.hpp"
#include "config/config_files.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "local_server.hpp"
#include "package_answers.hpp"
#include "download/manifest_file.hpp"
#include "program_double.hpp"
#include "session_test_support.hpp"
#include "store_answers.hpp"
#include "stray_explorers.hpp"
#include "test_activation_manager.hpp"
#include "test_manifest_fixture.hpp"
#include "tool_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tv::test;
using nlohmann::json;
using nlohmann::ordered_json;

// The same string goes into auth.json, a comment in config.toml, the OPENAI_API_KEY variable and
// the operations log, so one search of the exported text covers all four places.
const std::string planted_key = "sk-planted-commands-0123456789SECRET";

// With false, the last entry of the services array is dropped and everything else stays as
// store_answer(true) gives it. The array must not be empty, since size() - 1 would then wrap
// round.
ordered_json store_facts(bool with_all_services = true) {
  ordered_json facts = store_answer(true);
  if (!with_all_services) facts["services"].erase(facts["services"].size() - 1);
  return facts;
}

// The constructor points CODEX_HOME at the scratch folder and gives the PowerShell double its
// default rules: no registered app and a healthy Store. The variable belongs to the whole process,
// so the destructor clears it. That happens before home_ is destroyed, because members go after
// the destructor's body, and the next test does not inherit the folder's name.
class EnvironmentCommands : public ::testing::Test {
 protected:
  EnvironmentCommands() {
    SetEnvironmentVariableW(L"CODEX_HOME", home_.path().c_str());
    machine(R"([])", store_facts().dump());
  }
  ~EnvironmentCommands() override { SetEnvironmentVariableW(L"CODEX_HOME", nullptr); }

  // The official app's registrations, the Store's facts, the package health and
  // the access lists as this machine's scripts print them.
  void machine(const std::string& registrations, const std::string& store, int health_exit = 0) {
    // Both texts go into stdout as they stand, so a test may pass something that is not JSON to
    // reach the parse failures. health_exit applies to the package health rule alone: with 1 that
    // probe fails while the registrations and the Store facts still answer.
    checks_.set_rules(json::array({
        {{"program", "powershell"}, {"match", "'OpenAI.Codex', 'OpenAI.ChatGPT', 'Microsoft.WindowsStore'"},
         {"stdout", "[]"}, {"exit_code", health_exit}},
        {{"program", "powershell"}, {"match", "TESSARIN_DIAGNOSTIC_ROOT"}, {"stdout", R"({"files":[]})"}},
        {{"program", "powershell"}, {"match", "STORE_INSPECT"}, {"stdout", store}},
        {{"program", "powershell"}, {"match", "Get-AppxPackage -Name OpenAI.Codex"}, {"stdout", registrations}},
    }));
  }

  // Runs one inspection command to its end and returns its answer. "answered: " has 10 characters,
  // so substr(10) starts at the JSON. Any other outcome is recorded as a failure and gives a null
  // json, because parsing a rejection text would throw and hide the reason.
  json inspect(const char* command = "companion_inspect_environment") {
    const std::string outcome = outcome_text(layer_.host().invoke(command)->wait(120s));
    EXPECT_TRUE(outcome.starts_with("answered: ")) << outcome;
    return outcome.starts_with("answered: ") ? json::parse(outcome.substr(10)) : json();
  }

  CommandLayer layer_;
  ProgramDouble checks_;
  ScratchDir home_{"tv-codex-home"};
};

TEST_F(EnvironmentCommands, InspectionShowsTheMachineItemByItem) {
  const std::string outcome = outcome_text(layer_.host().invoke("companion_inspect_environment")->wait(120s));
  ASSERT_TRUE(outcome.starts_with("answered: ")) << outcome;
  // ordered_json keeps the keys as they were written, which makes the ElementsAre below a check of
  // the written order. Plain json would sort them by name and the check would say nothing about
  // the order.
  const ordered_json snapshot = ordered_json::parse(outcome.substr(10));
  std::vector<std::string> keys;
  for (const auto& item : snapshot.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, testing::ElementsAre("platform", "architecture", "codex", "tools", "windows_store", "tool_management",
                                         "service", "configuration", "account", "notices", "downloads"));
  // Comparing two ordered_json objects takes key order into account, so this and the following
  // items also require "state" to come before "detail".
  EXPECT_EQ(snapshot["codex"], (ordered_json{{"state", "missing"}, {"detail", "未发现官方 Codex，需要准备官方安装包"}}));
  EXPECT_EQ(snapshot["tools"], (ordered_json{{"state", "missing"}, {"detail", "需要准备：git、node、python、rg"}}));
  EXPECT_EQ(snapshot["windows_store"], (ordered_json{{"state", "ready"}, {"detail", "Microsoft Store 已注册，应用安装与许可服务可用"}}));
  EXPECT_EQ(snapshot["service"], (ordered_json{{"state", "missing"}, {"detail", "填写 API Key 并选择模型后连接服务"}}));
  EXPECT_EQ(snapshot["configuration"], (ordered_json{{"state", "missing"}, {"detail", "完成连接后自动保存到官方 Codex"}}));
  // The account item is written the other way round, with "detail" first, so it is compared as
  // text.
  EXPECT_EQ(snapshot["account"].dump(), R"({"detail":"账户功能预留","state":"reserved"})");
  EXPECT_EQ(snapshot["notices"], ordered_json::array());
  // No Components folder beside the test program: nothing to list.
  EXPECT_EQ(snapshot["downloads"], ordered_json::array());
  EXPECT_EQ(snapshot["tool_management"]["tools"].size(), 4u);

  // Every record of the checks under the command's operation, in the checks' order.
  std::vector<std::string> stages;
  // The ids are gathered from every record of the command, including those skipped for the stage
  // list, since the insert comes before that filter. One id in the set means that all the checks
  // were logged under a single run of the command.
  std::set<std::string> ids;
  for (const auto& record : layer_.records()) {
    if (record.operation != "companion_inspect_environment") continue;
    ids.insert(record.operation_id);
    // Records of the child processes and of the Store inspection are left out, so the list below
    // fixes the order of the remaining checks only.
    if (record.stage.starts_with("system_process") || record.stage.starts_with("store_inspection")) continue;
    stages.push_back(record.stage + " " + record.outcome);
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_THAT(stages, testing::ElementsAre(
                          "command started", "snapshot_inspection started", "codex_discovery started",
                          "codex_discovery missing", "tool_inspection started", "inspect_git missing",
                          "inspect_node missing", "inspect_python missing", "inspect_rg missing", "tool_inspection missing",
                          "configuration_inspection started", "configuration_inspection missing",
                          "snapshot_inspection completed", "command completed"));
}

// Each case breaks the Codex registrations and the Store facts together with one aspect of the
// Codex home. The Codex and Store items must keep their own messages in every case, which shows
// that a broken configuration neither replaces them nor stops the snapshot.
TEST_F(EnvironmentCommands, AFailingCheckShowsInItsItemOnly) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // An empty state means that the case does not fix the configuration's state, and a missing
    // detail means that the sentence is not compared. The home that is a file uses both.
    std::string configuration_state;
    std::optional<std::string> configuration_detail;
  };
  const fs::path file_home = home_ / "home-is-a-file";
  // The huge file is one TOML comment of 40u << 20 = 41,943,040 characters plus its marker and
  // newline, so its syntax is valid and size is what sets it apart. The lambdas that capture by
  // reference use home_ and file_home, which both outlive the loop.
  const std::vector<Case> cases = {
      {"relative CODEX_HOME", [] { SetEnvironmentVariableW(L"CODEX_HOME", L"relative\\codex"); }, "blocked",
       "CODEX_HOME 必须是绝对路径"},
      {"malformed config.toml", [&] { write_file(home_ / "config.toml", "model = [\n"); write_file(home_ / "auth.json", "{}"); },
       "blocked", "官方 config.toml 格式无效，请修正后重试"},
      {"huge config.toml",
       [&] { write_file(home_ / "config.toml", "# " + std::string(40u << 20, 'x') + "\n"); write_file(home_ / "auth.json", "{}"); },
       "blocked", std::nullopt},
      {"Codex home that is a file",
       [&] { write_file(file_home, "x"); SetEnvironmentVariableW(L"CODEX_HOME", file_home.c_str()); }, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Undoes the previous case before arranging the next: a relative CODEX_HOME or a malformed
    // config.toml left behind would decide the result of the following case. fs::remove just
    // returns false when the file is not there, so the first round needs no special treatment.
    SetEnvironmentVariableW(L"CODEX_HOME", home_.path().c_str());
    fs::remove(home_ / "config.toml");
    fs::remove(home_ / "auth.json");
    // The two checks fail in different ways: "not json" cannot be parsed at all, while "{}" parses
    // but holds none of the Store's facts.
    machine("not json", "{}", 0);
    c.arrange();
    const json snapshot = inspect();
    EXPECT_EQ(snapshot["codex"]["state"], "blocked") << c.name;
    EXPECT_EQ(snapshot["codex"]["detail"], "官方应用注册信息格式无效，请重新检查") << c.name;
    EXPECT_EQ(snapshot["windows_store"], (json{{"state", "blocked"}, {"detail", "Microsoft Store 检查结果格式无效"}})) << c.name;
    // A blocked configuration is passed on to the service item word for word. The condition lets
    // the last case take part without fixing which state it gives.
    if (snapshot["configuration"]["state"] == "blocked") { EXPECT_EQ(snapshot["service"], snapshot["configuration"]) << c.name; }
    if (!c.configuration_state.empty()) { EXPECT_EQ(snapshot["configuration"]["state"], c.configuration_state) << c.name; }
    if (c.configuration_detail) { EXPECT_EQ(snapshot["configuration"]["detail"], *c.configuration_detail) << c.name; }
  }
  fs::remove(home_ / "config.toml");

  // A Store whose service list lacks one of the five: the state says what the
  // sentence says.
  machine("[]", store_facts(false).dump());
  // CODEX_HOME still names the plain file from the last case, which does not matter here because
  // only the Store item is read.
  const json store = inspect("companion_inspect")["windows_store"];
  EXPECT_EQ(store["state"], "blocked");
  EXPECT_EQ(store["detail"], "Windows 应用安装或许可服务缺失，无法自动补装 Microsoft Store；请修复 Windows 系统组件后重试");
}

// The tool record is a file in the program's real data directory, not in the scratch folder, so
// this test has to leave that directory without it.
TEST_F(EnvironmentCommands, DamagedToolRecordBlocksTheToolsItem) {
  const fs::path data = tv::diagnostics::data_directory().value();
  fs::create_directories(data);
  const fs::path record = data / "tool-paths.json";
  // Stops before writing if a record is already there. Going on would overwrite it and then delete
  // it.
  ASSERT_FALSE(fs::exists(record));
  write_file(record, "{\"git\": ");
  const json snapshot = inspect();
  // Removed before the results are checked, so that an exception while indexing the snapshot
  // cannot leave the damaged record to the tests that follow.
  fs::remove(record);
  EXPECT_EQ(snapshot["tools"], (json{{"state", "blocked"}, {"detail", "工具记录损坏，请检查与修复"}}));
  // With the record unreadable the tools item is blocked and not missing, and no download is
  // offered. The Codex item still gives its usual answer.
  EXPECT_EQ(snapshot["downloads"], json::array());
  EXPECT_EQ(snapshot["codex"]["state"], "missing");
}

// Calls build_snapshot directly because it takes the program folder as an argument, which lets the
// test place a Components folder of its own there. The operation scope that a command would have
// opened is therefore opened here by hand.
TEST_F(EnvironmentCommands, DownloadListComesFromTheDeliveredManifest) {
  const fs::path program = home_ / "program";
  const fs::path resources = program / "Components" / "Resources";
  fs::create_directories(resources);
  // A damaged manifest beside the program: the list stays empty, nothing else changes.
  write_file(resources / "runtime.signed.json", "{\"payload\":\"e30=\",");
  tv::diagnostics::with_operation_scope("companion_inspect", [&] {
    const auto snapshot = tv::app::build_snapshot(program);
    EXPECT_EQ(snapshot.tools.state, "missing");
    EXPECT_TRUE(snapshot.downloads.empty());
  });
  // The delivered copy of the built-in manifest: the missing tools' packages, in the
  // manifest's order, with its sizes.
  write_file(resources / "runtime.signed.json", std::string(tv::test::fixture::manifest_copy, sizeof tv::test::fixture::manifest_copy));
  // There are two layers to check: the outer one says whether the read succeeded, the inner one
  // whether it gave a manifest.
  const auto manifest = tv::download::read_delivered_manifest(program);
  ASSERT_TRUE(manifest && *manifest);
  std::vector<tv::app::DownloadItem> expected;
  // The expected list is built by walking the manifest itself, so its order and sizes follow the
  // fixture and need no numbers here.
  for (const auto& component : (*manifest)->components) {
    if (component.id == "git") expected.push_back({component.bytes, "内置 Git"});
    if (component.id == "rg") expected.push_back({component.bytes, "内置搜索工具"});
  }
  // If the fixture offered neither package, both lists would be empty and the comparison below
  // would pass without testing anything.
  ASSERT_FALSE(expected.empty());
  tv::diagnostics::with_operation_scope("companion_inspect", [&] {
    EXPECT_EQ(tv::app::build_snapshot(program).downloads, expected);
  });
}

// The default machine has no app, tools or connection. The launch check takes a snapshot and
// refuses on its result, so the stage list ends without a launch_preflight: the question whether
// Codex is already running is not reached.
TEST_F(EnvironmentCommands, LaunchRefusesAnUnpreparedMachine) {
  const std::string outcome = outcome_text(layer_.host().invoke("companion_launch")->wait(120s));
  EXPECT_EQ(outcome, "rejected: 请先完成环境和连接配置");
  std::vector<std::string> stages;
  for (const auto& record : layer_.records())
    if (record.operation == "companion_launch" && (record.stage == "command" || record.stage.starts_with("launch_") ||
                                                   record.stage.starts_with("snapshot_")))
      stages.push_back(record.stage + " " + record.outcome);
  EXPECT_THAT(stages, testing::ElementsAre("command started", "launch_check started", "snapshot_inspection started",
                                           "snapshot_inspection completed", "command failed"));
  // Only the first step was announced.
  std::vector<std::string> phases;
  for (const auto& event : layer_.host().events()) phases.push_back(json::parse(event.payload)["phase"]);
  EXPECT_THAT(phases, testing::ElementsAre("launch-check"));
}

TEST_F(EnvironmentCommands, DiagnosticsExportCarriesTheMachineAndNoCredential) {
  // Kept in an optional so that reset() can end it right after the command, ahead of the first
  // ASSERT, and not only when the test returns.
  std::optional<StrayExplorers> strays(std::in_place);
  // The exit code 1 makes the package health probe fail. The exported document must report that
  // part as unavailable with its own error and still carry the complete Store facts.
  machine("[]", store_facts().dump(), 1);
  write_file(home_ / "auth.json", R"({"OPENAI_API_KEY":")" + planted_key + R"("})");
  // The key stands in a TOML comment, so it is in the file's text without being one of its
  // settings.
  write_file(home_ / "config.toml", "# " + planted_key + "\n");
  // Widening the string character by character is correct here because the key is plain ASCII.
  SetEnvironmentVariableW(L"OPENAI_API_KEY", std::wstring(planted_key.begin(), planted_key.end()).c_str());
  const fs::path logs = tv::diagnostics::data_directory().value() / "logs";
  fs::create_directories(logs);
  {
    // The planted line lacks its closing brace, so it is not valid JSON and the key has to be kept
    // out of the export even where a log line cannot be parsed. Append mode keeps what the log
    // already holds, and the enclosing block closes the stream, which writes the line out before
    // the command runs.
    std::ofstream log(logs / "operations.jsonl", std::ios::app | std::ios::binary);
    log << "{\"key\":\"" << planted_key << "\"\n";
  }

  const std::string outcome = outcome_text(layer_.host().invoke("companion_diagnostics")->wait(180s));
  // Cleared before the ASSERT below, which leaves the test at once on failure and would otherwise
  // let the planted key stay in the environment of later tests.
  SetEnvironmentVariableW(L"OPENAI_API_KEY", nullptr);
  strays.reset();  // ends the explorer.exe that the reveal started under Wine
  ASSERT_TRUE(outcome.starts_with("answered: ")) << outcome;
  const ordered_json answer = ordered_json::parse(outcome.substr(10));
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, testing::ElementsAre("export_warning", "path", "reveal_error", "revealed"));
  const fs::path file = fs::path(tv::diagnostics::utf8_to_utf16_lossy(answer["path"].get<std::string>()));
  EXPECT_EQ(file, tv::diagnostics::data_directory().value() / "diagnostics.json");

  const std::string text = read_file(file);
  // Searches the raw text before it is parsed, so a key in any field, at any depth, or inside a
  // member name is found.
  EXPECT_EQ(text.find(planted_key), std::string::npos);
  const json document = json::parse(text);
  std::vector<std::string> top;
  for (const auto& item : document.items()) top.push_back(item.key());
  EXPECT_THAT(top, testing::ElementsAre("architecture", "codex", "configuration", "diagnostics", "file_manager", "notices",
                                        "platform", "platform_health", "service", "tools", "version", "windows_store"));
  EXPECT_EQ(document["version"], "0.1.10");
  EXPECT_EQ(document["codex"], (json{{"detail", "未发现官方 Codex，需要准备官方安装包"}, {"state", "missing"}}));
  EXPECT_EQ(document["windows_store"]["state"], "ready");
  EXPECT_EQ(document["platform_health"]["packages"],
            (json{{"available", false}, {"error", "无法读取当前用户的应用包健康诊断"}}));
  // store_facts() is an ordered_json and the document a plain json. Going through the text gives
  // both sides the same type and leaves key order out of the comparison.
  EXPECT_EQ(document["platform_health"]["store"], json::parse(store_facts().dump()));
  EXPECT_EQ(document["diagnostics"]["official_home_available"], true);
  // The shell's answer, or none within the export's wait on a busy machine.
  const json& manager = document["file_manager"];
  EXPECT_TRUE(manager["stage"] == "file_manager_select_file" || manager["stage"] == "file_manager_wait_thread") << manager;
  // Either outcome of the file manager is accepted above. What must hold in both is that the
  // command's answer agrees with the exported document.
  EXPECT_EQ(answer["revealed"], manager["selected"]);

  // The probes and the export ran without the command's scope.
  for (const auto& record : layer_.records()) {
    if (record.stage.starts_with("diagnostics_export") || record.stage == "定位诊断文件") {
      EXPECT_NE(record.operation, "companion_diagnostics") << record.stage;
    }
  }
}

// A prepared machine: the official app registered, the four tools on PATH, a
// healthy Store and a saved connection; launch runs its pre-check and activation.
class PreparedMachine : public EnvironmentCommands {
 protected:
  // The base constructor has already set CODEX_HOME when this body runs, and PATH is saved in the
  // initializer list before the body replaces it. tool_rules_ has to be filled before running() is
  // called at the end, because running() adds those rules to its own.
  PreparedMachine() : saved_path_(tv::diagnostics::win32::environment_variable(L"PATH")) {
    fs::create_directories(install_ / "app");
    // Two bytes are enough: the inspection reports Codex as ready from this file, and activation
    // is answered by a double, so it is not executed.
    write_file(install_ / "app" / "Codex.exe", "MZ");
    const auto tools = tv::runtime::test_tools::install_working_tools(install_.path(), "tool-");
    tool_rules_ = tools.rules;
    SetEnvironmentVariableW(L"PATH", tools.path.c_str());
    write_file(home_ / "config.toml", tv::config::render_codex_config("gpt-5", relay_primary(), std::nullopt).value());
    write_file(home_ / "auth.json", std::string(tv::config::render_auth_json("sk-prepared-machine-key")->view()));
    running("[]");
  }
  // If PATH was not set at the start, the null pointer deletes the variable again, which is
  // different from leaving it empty.
  ~PreparedMachine() override { SetEnvironmentVariableW(L"PATH", saved_path_ ? saved_path_->c_str() : nullptr); }

  // The .invalid domain is reserved and does not resolve, so the service item is ready on the
  // strength of the saved connection, without an answer from the relay.
  static std::string relay_primary() { return "https://relay-primary.invalid/v1"; }

  // The process check's answer (ids of processes running the app's executable), and
  // the Store's facts.
  void running(const std::string& ids, int exit_code = 0, const ordered_json& store = store_facts()) {
    json rules = json::array({
        {{"program", "powershell"}, {"match", "TESSARIN_INSPECT_APP_NAME"}, {"stdout", ids}, {"exit_code", exit_code}},
        {{"program", "powershell"}, {"match", "STORE_INSPECT"}, {"stdout", store.dump()}},
        {{"program", "powershell"}, {"match", "Get-AppxPackage -Name OpenAI.Codex"},
         {"stdout", json::array({registration_row(install_.path())}).dump()}},
    });
    // Each call hands over a complete rule list, so the tools' rules are added again every time. A
    // test that changes only the process answer or the Store facts thus keeps its four working
    // tools.
    for (const auto& rule : tool_rules_) rules.push_back(rule);
    checks_.set_rules(rules);
  }

  // Unlike the filter for the unprepared machine, this one leaves out the snapshot's stages and
  // takes in official_app_activation, the record made inside the activation step.
  std::vector<std::string> launch_stages() {
    std::vector<std::string> stages;
    for (const auto& record : layer_.records())
      if (record.operation == "companion_launch" && (record.stage == "command" || record.stage.starts_with("launch_") ||
                                                     record.stage == "official_app_activation"))
        stages.push_back(record.stage + " " + record.outcome);
    return stages;
  }

  ScratchDir install_{"tv-prepared"};
  json tool_rules_;
  std::optional<std::wstring> saved_path_;
};

TEST_F(PreparedMachine, LaunchChecksThenAsksWindowsToStartCodex) {
  const json snapshot = inspect("companion_inspect");
  for (const char* item : {"codex", "tools", "windows_store", "service", "configuration"})
    EXPECT_EQ(snapshot[item]["state"], "ready") << item << " " << snapshot[item].dump();
  for (const auto& tool : snapshot["tool_management"]["tools"]) EXPECT_EQ(tool["source"], "system") << tool.dump();
  // The tool check and the managed-tool status looked at the same tools: each tool
  // program ran once for each set of arguments.
  std::set<std::string> runs;
  std::size_t tool_calls = 0;
  for (const json& call : checks_.calls()) {
    if (call["program"] == "powershell") continue;
    ++tool_calls;
    runs.insert(call["self"].dump() + call["args"].dump());
  }
  // Without this, a run in which no tool was called would pass the next check with 0 equal to 0.
  EXPECT_GT(tool_calls, 0u);
  EXPECT_EQ(runs.size(), tool_calls);

  // A process id other than zero is what makes the activation count as accepted; the next test
  // shows the refusal for 0.
  tv::test::set_activation_scenario({.process_id = 4242});
  EXPECT_EQ(outcome_text(layer_.host().invoke("companion_launch")->wait(120s)), "answered: null");
  EXPECT_EQ(tv::test::activation_record().aumid, L"OpenAI.Codex_2p2nqsd0c76g0!App");
  std::vector<std::string> phases;
  for (const auto& event : layer_.host().events()) phases.push_back(json::parse(event.payload)["phase"]);
  EXPECT_THAT(phases, testing::ElementsAre("launch-check", "launch-open", "launch-complete"));
  EXPECT_THAT(launch_stages(),
              testing::ElementsAre("command started", "launch_check started", "launch_preflight started",
                                   "launch_preflight completed", "launch_request started", "launch_activation started",
                                   "official_app_activation started", "launch_activation completed",
                                   "launch_accepted accepted", "command completed"));
}

TEST_F(PreparedMachine, LaunchRefusalsNameTheirReason) {
  // The running check cannot tell: its own text, no activation.
  running("[]", 1);
  // The activation is set up to succeed, so the refusal below can only come from the running check
  // that precedes it.
  tv::test::set_activation_scenario({.process_id = 4242});
  // Compared as a difference because the record may already hold calls made earlier in this
  // process.
  const int before = tv::test::activation_record().activate_calls;
  EXPECT_EQ(outcome_text(layer_.host().invoke("companion_launch")->wait(120s)),
            "rejected: 无法检查官方应用进程的完整身份，已停止启动，请重新检查");
  EXPECT_EQ(tv::test::activation_record().activate_calls, before);
  const auto stages = launch_stages();
  EXPECT_NE(std::find(stages.begin(), stages.end(), "launch_preflight failed"), stages.end());
  EXPECT_EQ(std::find(stages.begin(), stages.end(), "launch_activation started"), stages.end());

  // Windows answers the activation without a process.
  running("[]");
  tv::test::set_activation_scenario({.process_id = 0});
  EXPECT_EQ(outcome_text(layer_.host().invoke("companion_launch")->wait(120s)),
            "rejected: Windows 应用激活未返回有效进程，请导出诊断日志");
}

// "连接服务" on the prepared machine: the relay lists two models, and the session
// in the slot is a stand-in worker that answers the save with `reply`.
class Connecting : public PreparedMachine {
 protected:
  // Members are built in the order of their declaration, after both base fixtures: first the
  // relay, then the worker with its framed reply. The body can therefore use both, the relay for
  // its address and the worker for the session it puts in the slot.
  explicit Connecting(const std::string& reply = R"({"error":null,"events":[]})")
      : worker_(start_peer("answer", framed(reply), true)) {
    set_model_list_limits(ample_model_list_limits);
    relay_.set_scenario({{"routes", {{"/v1/models", {{"body", R"({"data":[{"id":"gpt-5"},{"id":"gpt-5-mini"}]})"}}}}}});
    // The second address names a closed port, so with the route "auto" a model list can only come
    // from the first one, the local server.
    set_relay_base_urls(relay_.url("/v1"), "https://localhost:" + std::to_string(closed_port()) + "/v1");
    *layer_.runtime().installation_session.lock() = tv::installation::AuthorizationSession(worker_.session_part());
  }
  // Clears the elevation override here and not in the test that sets it, so it is gone even when
  // that test stops early.
  ~Connecting() override {
    reset_model_list_limits();
    SetEnvironmentVariableW(L"TV_TEST_APPLICATION_UNELEVATED", nullptr);
  }

  std::string connect(const std::string& model) {
    const std::string arguments = json{{"apiKey", "sk-connect-key"}, {"modelId", model}, {"route", "auto"}}.dump();
    return outcome_text(layer_.host().invoke("companion_connect_manual", arguments)->wait(120s));
  }
  std::vector<std::string> progress() {
    std::vector<std::string> phases;
    for (const auto& event : layer_.host().events())
      if (event.event == "companion-progress") phases.push_back(json::parse(event.payload)["phase"]);
    return phases;
  }

  LocalServer relay_;
  Peer worker_;
};

// Refused before the session is taken: the Store not ready (no request to the
// relay), and a model the relay does not list for the key.
TEST_F(Connecting, RefusalsBeforeTheSessionLeaveItInItsSlot) {
  // The Store is refused before anything is announced or sent: there is no progress event and no
  // request at the relay.
  running("[]", 0, store_answer(false));
  EXPECT_EQ(connect("gpt-5"), "rejected: 请先完成 Microsoft Store 安装与复查");
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(relay_.requests().empty());

  running("[]");
  // The relay lists gpt-5 and gpt-5-mini, so gpt-6 is refused once the list has arrived. Events
  // add up over the whole test, and as the first refusal sent none, the single "validate" belongs
  // to this call.
  EXPECT_EQ(connect("gpt-6"), "rejected: 当前密钥没有所选模型权限，请重新获取模型列表");
  EXPECT_THAT(progress(), testing::ElementsAre("validate"));
  EXPECT_THAT(lines_of(layer_.records(), "model_access"),
              testing::ElementsAre("companion_connect_manual model_access denied"));
  EXPECT_TRUE(lines_of(layer_.records(), "configuration_authorization").empty());

  // The session must still be in its slot and its worker still running, which shows as no exit
  // code, so that a later attempt can use them.
  EXPECT_TRUE(layer_.runtime().installation_session.lock()->has_value());
  EXPECT_FALSE(worker_.exit_code());
}

class ConnectingWithAFailingSave : public Connecting {
 protected:
  ConnectingWithAFailingSave() : Connecting(R"({"error":"无法替换官方配置文件","events":[]})") {}
};

// The held session is reused, so no authorization is asked for even in an
// application that reads as not elevated; the save fails in the worker, whose text
// comes with the hint, and the session ends with its worker.
TEST_F(ConnectingWithAFailingSave, AReusedSessionAsksNoAuthorizationAndAFailedSaveEndsItsWorker) {
  SetEnvironmentVariableW(L"TV_TEST_APPLICATION_UNELEVATED", L"1");
  EXPECT_EQ(connect("gpt-5"), "rejected: 无法替换官方配置文件；详细步骤已记录，可导出诊断");
  // The "permission" step is announced, and its authorization recorded as started and completed,
  // although the held session answers it. The list ends at "configure" because the save failed
  // there.
  EXPECT_THAT(progress(), testing::ElementsAre("validate", "permission", "configure"));
  const auto records = layer_.records();
  EXPECT_THAT(lines_of(records, "configuration_authorization"),
              testing::ElementsAre("companion_connect_manual configuration_authorization started",
                                   "companion_connect_manual configuration_authorization completed"));
  // The save's own operation log lies in the program's data directory.
  std::vector<std::string> save_records;
  // The log file is shared with earlier runs and other programs' processes, so its records are
  // narrowed down to this process and to the save operation.
  for (const auto& record : read_log(tv::diagnostics::data_directory().value() / "logs" / "operations.jsonl"))
    if (record.process_id == GetCurrentProcessId() && record.operation == "save_connection")
      save_records.push_back(record.stage + " " + record.outcome);
  EXPECT_THAT(save_records, testing::ElementsAre("operation started", "operation failed"));
  // The slot is empty after the failed save, so the next connection cannot pick up a session whose
  // worker has ended.
  EXPECT_FALSE(layer_.runtime().installation_session.lock()->has_value());
  EXPECT_EQ(worker_.exit_code(30000), 7u);
}

}  // namespace
