// The running check over the process script's answers (PowerShell double) and the
// native identity test of real Wine processes; and the real activation manager
// call, which Wine does not have.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostics/text_encoding.hpp"
#include "package_answers.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "stage_log.hpp"
#include "test_paths.hpp"
#include "windows_activation/activation.hpp"

namespace tv::windows_activation {
namespace {

using nlohmann::json;

// A copy of the program double under the name Codex.exe, running until the test
// ends it: a real, unpackaged process at a path of the test's choosing.
class RunningCopy {
 public:
  explicit RunningCopy(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(tv::test::from_unix(tv::test::build_dir() + "/bin/program_double.exe"), path);
    std::wstring command = L"\"" + path.wstring() + L"\" --wait";
    STARTUPINFOW startup{sizeof startup};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_))
      ADD_FAILURE() << "cannot start " << path;
  }
  ~RunningCopy() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  [[nodiscard]] std::uint32_t id() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_{};
};

// The id of a process that has ended.
std::uint32_t ended_process_id(const std::filesystem::path& folder) {
  const auto path = folder / "ended.exe";
  std::filesystem::copy_file(tv::test::from_unix(tv::test::build_dir() + "/bin/program_double.exe"), path);
  std::wstring command = L"\"" + path.wstring() + L"\"";
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return info.dwProcessId;
}

class RunningCheck : public ::testing::Test {
 protected:
  RunningCheck() {
    // The running copies wait for this rule's end (they answer "--wait" by sleeping).
    double_.set_rules(json::array({{{"match", "--wait"}, {"sleep_ms", 600000}}}));
  }

  void processes_listed(const std::string& stdout_text, int exit_code = 0) {
    double_.set_rules(json::array({{{"match", "--wait"}, {"sleep_ms", 600000}},
                                   {{"program", "powershell"}, {"match", "TESSARIN_INSPECT_APP_NAME"},
                                    {"stdout", stdout_text}, {"exit_code", exit_code}}}));
  }

  std::vector<json> script_calls() const {
    std::vector<json> calls;
    for (auto& call : double_.calls())
      if (call["program"] == "powershell") calls.push_back(call);
    return calls;
  }

  tv::test::ScratchDir folder_{"tv-running-check"};
  tv::test::ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(RunningCheck, RealProcessesWithoutThePackageAreNotTheOfficialApp) {
  const auto registered = folder_ / "registered" / "Codex.exe";
  const auto elsewhere = folder_ / "elsewhere" / "Codex.exe";
  RunningCopy unpackaged(registered);
  RunningCopy same_name(elsewhere);
  const std::uint32_t ended = ended_process_id(folder_.path());

  // Same name elsewhere: false by the path, before any package is asked for.
  EXPECT_EQ(is_official_app_process(same_name.id(), registered, official_family).value(), false);
  // An unpackaged copy at the registered path: Wine reports no package identity.
  EXPECT_EQ(is_official_app_process(unpackaged.id(), registered, official_family).value(), false);
  // A process gone between listing and check.
  EXPECT_EQ(is_official_app_process(ended, registered, official_family).value(), false);
  EXPECT_TRUE(log_.stages("official_app").empty()) << "none of these is a failure";

  processes_listed(json::array({same_name.id(), ended, unpackaged.id()}).dump());
  EXPECT_EQ(official_app_running(registered).value(), false);
  const auto calls = script_calls();
  ASSERT_EQ(calls.size(), 1u) << "the PowerShell double did not answer";
  EXPECT_EQ(calls[0]["env"]["TESSARIN_INSPECT_APP_NAME"], "Codex");
  EXPECT_EQ(calls[0]["env"]["TESSARIN_INSPECT_APP_PATH"], diagnostics::utf16_to_utf8_lossy(registered.wstring()));
  const std::string script = calls[0]["script"];
  for (const char* piece : {"(Get-Process -Id $PID -ErrorAction Stop).SessionId", "$p.MainModule.FileName",
                            "Process path unavailable", "Process identity unavailable", "[StringComparison]::OrdinalIgnoreCase",
                            "ConvertTo-Json -InputObject $ids -Compress"})
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
}

TEST_F(RunningCheck, AnswersOfTheProcessScript) {
  const auto registered = folder_ / "registered" / "Codex.exe";
  const std::uint32_t ended = ended_process_id(folder_.path());
  std::string ids_512 = "[" + std::to_string(ended);
  for (int i = 1; i < 512; ++i) ids_512 += "," + std::to_string(ended);
  struct Case {
    std::string stdout_text;
    int exit_code;
    std::expected<bool, std::string> result;
  };
  const Case cases[] = {
      {"[]", 0, false},
      {ids_512 + "]", 0, false},
      {ids_512 + "," + std::to_string(ended) + "]", 0, std::unexpected("应用进程身份检查结果超出限制")},
      {"", 1, std::unexpected("无法检查官方应用进程的完整身份，已停止启动，请重新检查")},
      {"[]", 1, std::unexpected("无法检查官方应用进程的完整身份，已停止启动，请重新检查")},
      {"", 0, std::unexpected("应用进程身份检查返回异常，请重新检查")},
      {"[4294967296]", 0, std::unexpected("应用进程身份检查返回异常，请重新检查")},
      {"[] []", 0, std::unexpected("应用进程身份检查返回异常，请重新检查")},
  };
  for (const Case& c : cases) {
    processes_listed(c.stdout_text, c.exit_code);
    EXPECT_EQ(official_app_running(registered), c.result) << c.stdout_text.substr(0, 40) << " exit " << c.exit_code;
  }
}

TEST_F(RunningCheck, PathWithoutAProgramNameRunsNoScript) {
  for (const wchar_t* path : {L"C:\\", L"C:\\Apps\\.."})
    EXPECT_EQ(official_app_running(path).error(), "官方应用主程序名称无效");
  EXPECT_TRUE(script_calls().empty());
}

// The real activation: CoCreateInstance of the activation manager as a local
// server and ActivateApplication across processes. Wine has no such class, so the
// test registers a stand-in server of its own under it for the second half (in
// this one test, so that no other test sees the class registered).
class ServerRegistration {
 public:
  explicit ServerRegistration(const std::wstring& command) {
    RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle_, nullptr);
    RegSetValueExW(handle_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  ~ServerRegistration() {
    RegCloseKey(handle_);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{45BA127D-10A8-46EA-8AB7-56EA9078943C}");
  }

 private:
  static constexpr const wchar_t* key = L"CLSID\\{45BA127D-10A8-46EA-8AB7-56EA9078943C}\\LocalServer32";
  HKEY handle_ = nullptr;
};

std::vector<diagnostics::Event> activation_records(const tv::test::StageLog& log) {
  std::vector<diagnostics::Event> records;
  for (auto& record : log.records())
    if (record.stage.starts_with("official_app")) records.push_back(record);
  return records;
}

TEST(RealActivationManager, UnregisteredClassThenATestLocalServer) {
  // A registration left behind by an interrupted run would answer the first half.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{45BA127D-10A8-46EA-8AB7-56EA9078943C}");
  tv::test::StageLog log;
  const auto missing = official_app_activation();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Windows 官方应用激活失败（official_app_activation_manager，HRESULT 0x80040154）。请检查 Microsoft Store、应用注册和依赖状态后重试");
  auto records = activation_records(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].stage, "official_app_activation_manager");
  EXPECT_EQ(records[1].os_error, static_cast<std::int32_t>(0x80040154u));

  tv::test::ScratchDir folder("tv-activation-server");
  const auto server = tv::test::from_unix(tv::test::build_dir() + "/bin/activation_manager_server.exe");
  ServerRegistration registration(L"\"" + server.wstring() + L"\" \"" + folder.path().wstring() + L"\"");
  struct Case {
    std::uint32_t hresult, process_id;
    std::expected<std::uint32_t, std::string> result;
  };
  const Case cases[] = {
      {0, 4321, 4321u},
      {0, 0, std::unexpected("Windows 应用激活未返回有效进程，请导出诊断日志")},
      {0x80270254u, 0,
       std::unexpected("Windows 官方应用激活失败（official_app_activate_aumid，HRESULT 0x80270254）。请检查 Microsoft Store、应用注册和依赖状态后重试")},
  };
  for (const Case& c : cases) {
    tv::test::write_file(folder / "scenario.json", json{{"hresult", static_cast<std::int32_t>(c.hresult)}, {"process_id", c.process_id}}.dump());
    std::filesystem::remove(folder / "record.json");
    log.mark();
    const auto activated = official_app_activation();
    EXPECT_EQ(activated, c.result) << c.hresult << " " << c.process_id << ": " << (activated ? "" : activated.error());
    ASSERT_TRUE(std::filesystem::exists(folder / "record.json")) << "the local server was not asked";
    const json record = json::parse(tv::test::read_file(folder / "record.json"));
    EXPECT_EQ(record["aumid"], "OpenAI.Codex_2p2nqsd0c76g0!App");
    EXPECT_EQ(record["arguments_null"], true);
    EXPECT_EQ(record["options"], 0);
    EXPECT_NE(record["server_process"], GetCurrentProcessId()) << "answered from another process";
    records = activation_records(log);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().outcome, c.result ? "completed" : (c.hresult != 0 ? "failed" : "started"));
  }

  // The whole launch: the registration looked up again, then the real activation.
  tv::test::ProgramDouble lookup;
  tv::test::ScratchDir install("tv-activation-install");
  std::filesystem::create_directories(install / "app");
  tv::test::write_file(install / "app" / "Codex.exe", "MZ");
  lookup.set_rules(json::array({tv::test::lookup_rule(json::array({tv::test::registration_row(install.path())}).dump())}));
  tv::test::write_file(folder / "scenario.json", json{{"hresult", 0}, {"process_id", 77}}.dump());
  const auto launched = launch_official_app(install / "app" / "Codex.exe");
  EXPECT_EQ(launched, 77u) << (launched ? "" : launched.error());
}

}  // namespace
}  // namespace tv::windows_activation
