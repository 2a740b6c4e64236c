// The launch of the official app: the registration looked up again through the
// PowerShell double, then the activation thread against the test build's
// activation manager. The real COM calls run against a local server in
// running_check_test.cpp; this build covers what no server can produce (a failing
// CoInitializeEx, a success without an interface) and watches the thread itself
// (its name, its apartment, the interface released, COM left).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostics/operation_scope.hpp"
#include "package_answers.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "stage_log.hpp"
#include "test_activation_manager.hpp"
#include "windows_activation/activation.hpp"

namespace tv::windows_activation {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tv::test::ActivationScenario;

// Starts each test with a temporary install folder holding app\Codex.exe and a PowerShell double
// that reports this folder as the registered location. The activation scenario is global and
// outlives a test, so each test sets its own before it launches. The folder is declared first and
// therefore destroyed last, after the double and the log.
class Launch : public ::testing::Test {
 protected:
  Launch() {
    std::filesystem::create_directories(install_ / "app");
    tv::test::write_file(install_ / "app" / "Codex.exe", "MZ");
    registered_at(install_.path());
  }

  // Answers the lookup with a single row, as for one package registered at this location.
  void registered_at(const std::filesystem::path& location) {
    lookup_answers(ordered_json::array({tv::test::registration_row(location)}).dump());
  }

  // Takes the raw output of the lookup, so that a test can also give an empty or a malformed
  // answer.
  void lookup_answers(const std::string& stdout_text) {
    double_.set_rules(json::array({tv::test::lookup_rule(stdout_text)}));
  }

  // The records of this file's stages, without the process runner's.
  std::vector<diagnostics::Event> activation_records() const {
    std::vector<diagnostics::Event> out;
    for (auto& record : log_.records())
      if (record.stage.starts_with("official_app")) out.push_back(record);
    return out;
  }

  std::filesystem::path expected() const { return install_ / "app" / "Codex.exe"; }

  tv::test::ScratchDir install_{"tv-codex-launch"};
  tv::test::ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(Launch, ActivatesByTheApplicationUserModelIdOnItsOwnThread) {
  // Only the process id is set; the fields left out keep their defaults, with which each step
  // succeeds.
  tv::test::set_activation_scenario({.process_id = 4242});
  // The expected path as the launch command may have kept it: other case, '/'.
  std::wstring expected_text = expected().wstring();
  // The launch must still match this text to the registered location, so its comparison has to
  // ignore case and the kind of separator.
  for (auto& c : expected_text) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
  const auto launched = launch_official_app(expected_text);
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_EQ(*launched, 4242u);

  const auto record = tv::test::activation_record();
  EXPECT_EQ(record.aumid, L"OpenAI.Codex_2p2nqsd0c76g0!App");
  EXPECT_TRUE(record.arguments_null);
  EXPECT_EQ(record.options, 0);
  EXPECT_EQ(record.thread_name, L"codex-msix-activation");
  EXPECT_TRUE(record.single_threaded);
  EXPECT_EQ(record.references_left, 0) << "the interface is released";
  // One successful CoInitializeEx has to be balanced by exactly one CoUninitialize.
  EXPECT_EQ(record.uninitialize_calls, 1);
  EXPECT_EQ(log_.stages("official_app"),
            (std::vector<std::pair<std::string, std::string>>{{"official_app_activation", "started"},
                                                              {"official_app_activation", "completed"}}));
}

TEST_F(Launch, RegistrationMovedOrMissingStopsBeforeActivation) {
  tv::test::set_activation_scenario({.process_id = 7});
  tv::test::ScratchDir elsewhere("tv-codex-moved");
  std::filesystem::create_directories(elsewhere / "app");
  // The other folder holds the same program, so only the location can cause the refusal.
  tv::test::write_file(elsewhere / "app" / "Codex.exe", "MZ");
  registered_at(elsewhere.path());
  EXPECT_EQ(launch_official_app(expected()).error(), "官方应用注册位置已变化，请重新检查后启动");
  // An empty array means that no package is registered, whereas the object further down is not a
  // list of rows at all.
  lookup_answers("[]");
  EXPECT_EQ(launch_official_app(expected()).error(), "未找到当前用户注册的官方 Codex 包，请先安装");
  lookup_answers("{}");
  EXPECT_EQ(launch_official_app(expected()).error(), "官方应用注册信息格式无效，请重新检查");
  // The record was last cleared when the scenario was set, so this 0 covers all three launches
  // together.
  EXPECT_EQ(tv::test::activation_record().create_calls, 0);
  EXPECT_TRUE(log_.stages("official_app").empty());
}

TEST_F(Launch, EachActivationStepFailsWithItsText) {
  struct Case {
    ActivationScenario scenario;
    std::string text;
    // Stage and code of the failure record. Both are empty where the failure leaves nothing but
    // the "started" record, as with the null interface.
    std::optional<std::string> logged_stage;
    std::optional<std::int32_t> logged_code;
    // 0 when CoInitializeEx failed, since only a successful call may be balanced by
    // CoUninitialize; 1 when a later step failed.
    int uninitialize_calls;
  };
  // Turns a value such as 0x80010106, which is above the signed 32-bit maximum, into the negative
  // number with the same bits, the form in which os_error is compared.
  const auto code = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
  const Case cases[] = {
      {{.initialize_failure = code(0x80010106)},
       "Windows 官方应用激活失败（official_app_com_initialize，HRESULT 0x80010106）。请检查 Microsoft Store、应用注册和依赖状态后重试",
       "official_app_com_initialize", code(0x80010106), 0},
      {{.create_failure = code(0x80040154)},
       "Windows 官方应用激活失败（official_app_activation_manager，HRESULT 0x80040154）。请检查 Microsoft Store、应用注册和依赖状态后重试",
       "official_app_activation_manager", code(0x80040154), 1},
      {{.create_returns_null = true}, "Windows 返回了空的应用激活接口", std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // This also clears the activation record, so the call counts checked below belong to this case
    // alone.
    tv::test::set_activation_scenario(c.scenario);
    log_.mark();
    // Called directly, so no registration lookup takes part.
    const auto launched = official_app_activation();
    ASSERT_FALSE(launched.has_value()) << c.text;
    EXPECT_EQ(launched.error(), c.text);
    const auto record = tv::test::activation_record();
    EXPECT_EQ(record.uninitialize_calls, c.uninitialize_calls) << c.text;
    if (record.create_calls > 0 && !c.scenario.create_failure && !c.scenario.create_returns_null) {
      EXPECT_EQ(record.references_left, 0) << c.text;
    }
    const auto records = activation_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().stage, "official_app_activation");
    EXPECT_EQ(records.front().outcome, "started");
    if (c.logged_stage) {
      ASSERT_EQ(records.size(), 2u) << c.text;
      EXPECT_EQ(records.back().stage, *c.logged_stage);
      EXPECT_EQ(records.back().outcome, "failed");
      EXPECT_EQ(records.back().os_error, c.logged_code);
    } else {
      EXPECT_EQ(records.size(), 1u) << c.text;
    }
  }
}

TEST_F(Launch, ThreadRecordsAreProcessLevelAndTheStartIsInTheCommandsScope) {
  tv::test::set_activation_scenario({.process_id = 9});
  // An ASSERT inside the lambda leaves only the lambda, so the test body goes on and checks the
  // record count itself.
  diagnostics::with_operation_scope("companion_launch_codex", [] { ASSERT_TRUE(official_app_activation().has_value()); });
  const auto records = activation_records();
  ASSERT_EQ(records.size(), 2u);
  // The start is written on the calling thread, where the scope is open; the completion comes from
  // a thread that does not inherit it.
  EXPECT_EQ(records[0].operation, "companion_launch_codex");
  EXPECT_EQ(records[1].operation, "process") << "written on the activation thread";
}

}  // namespace
}  // namespace tv::windows_activation
