// The tool status: sources and versions of the four tools, and the update and
// rollback flags from the record and the version history.
#include <windows.h>

#include <gtest/gtest.h>

#include "diagnostics/win32_handle.hpp"
#include "program_double.hpp"
#include "runtime/tool_status.hpp"
#include "tool_test_support.hpp"

namespace tv::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_tools::utf8;

// Checks the status reported for git, node, python and rg, and when an update or a rollback is
// offered. The fixture points PATH at a known place, puts program doubles into version folders and
// scripts their answers, and each test then writes the record or history it needs before asking
// for the status. Since PATH and the scenario belong to the whole process, tests of this fixture
// must not run side by side in one process. This constant stands where no version could be read.
const std::string pending(tool_version_pending);

class ToolStatus : public ::testing::Test {
 protected:
  // The old PATH is kept before it is replaced, so that tools installed on the test machine cannot
  // turn up as system tools.
  void SetUp() override {
    saved_path_ = diagnostics::win32::environment_variable(L"PATH");
    SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32");
    fs::create_directories(data());
  }
  // If PATH was not set before, the null pointer removes the variable again instead of leaving it
  // empty.
  void TearDown() override { SetEnvironmentVariableW(L"PATH", saved_path_ ? saved_path_->c_str() : nullptr); }

  [[nodiscard]] fs::path data() const { return scratch_ / "data"; }
  // A managed ripgrep in its own version directory.
  fs::path managed_rg(const std::string& version, const std::string& answer = "ripgrep 14.1.0") {
    const fs::path exe = data() / "versions" / "rg" / version / "rg.exe";
    test_tools::install_program(exe);
    // The version between backslashes ties the rule to this one copy, so `\14-aa\` does not answer
    // for the copy in `13-bb`. Rules pile up in `rules_`, because the double is handed the full
    // list each time and earlier copies must keep answering.
    rules_.push_back({{"program", "rg"}, {"self_match", "\\" + version + "\\"}, {"stdout", answer}});
    double_.set_rules(rules_);
    return exe;
  }
  void write_record(const json& record) const { test::write_file(data() / "tool-paths.json", record.dump()); }
  void write_history(const json& history) const { test::write_file(data() / "tool-history.json", history.dump()); }
  // Git, Node.js and Python on the process PATH, so that a tool set of ripgrep
  // alone is complete.
  void install_system_tools() {
    const auto tools = test_tools::install_working_tools(scratch_.path(), "system-", {"git", "node", "python"});
    for (const auto& rule : tools.rules) rules_.push_back(rule);
    double_.set_rules(rules_);
    // This replaces PATH instead of extending it, so only the tools just installed can be found
    // there.
    SetEnvironmentVariableW(L"PATH", tools.path.c_str());
  }
  // Index 3 relies on the order git, node, python, rg, which the first test checks; `at` throws if
  // the list is shorter.
  [[nodiscard]] const ToolState& rg_state(const ToolManagement& status) const { return status.tools.at(3); }

  test::ProgramDouble double_;
  test::ScratchDir scratch_{"tv-tool-status"};
  json rules_ = json::array();
  std::optional<std::wstring> saved_path_;
};

TEST_F(ToolStatus, AllMissingAndNoHistory) {
  const auto status = tool_management_status(data());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->can_update);
  EXPECT_FALSE(status->can_rollback);
  EXPECT_EQ(status->detail, tool_update_detail);
  const std::vector<ToolState> expected{{"git", pending, "missing"}, {"node", pending, "missing"},
                                        {"python", pending, "missing"}, {"rg", pending, "missing"}};
  EXPECT_EQ(status->tools, expected);
}

TEST_F(ToolStatus, ManagedSystemAndSilentTools) {
  const fs::path rg = managed_rg("14-aa");
  write_record({{"rg", utf8(rg)}});
  auto status = tool_management_status(data());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(rg_state(*status), (ToolState{"rg", "ripgrep 14.1.0", "managed"}));
  EXPECT_TRUE(status->can_update);

  // A managed copy whose probe fails, and one that works on PATH: the system one.
  const fs::path broken = managed_rg("15-bb", "not ripgrep");
  const fs::path system = scratch_ / "system" / "rg.exe";
  test_tools::install_program(system);
  // This rule serves one run only, enough for the copy to be taken as the system tool. The next
  // run meets the rule below and sleeps for 60 seconds, so the source is known while the version
  // stays pending.
  rules_.push_back({{"program", "rg"}, {"self_match", "\\system\\"}, {"max_uses", 1}, {"stdout", "ripgrep 13.0.0"}});
  rules_.push_back({{"program", "rg"}, {"self_match", "\\system\\"}, {"sleep_ms", 60000}});
  double_.set_rules(rules_);
  write_record({{"rg", utf8(broken)}});
  SetEnvironmentVariableW(L"PATH", system.parent_path().c_str());
  status = tool_management_status(data());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(rg_state(*status), (ToolState{"rg", pending, "system"})) << "its version run overran 5 s";
  EXPECT_FALSE(status->can_update);
}

TEST_F(ToolStatus, RollbackNeedsAnEarlierUsableAndDifferentSet) {
  // Without these three a set holding only ripgrep would be incomplete, and even the first row
  // could not allow a rollback.
  install_system_tools();
  const fs::path now = managed_rg("14-aa");
  const fs::path earlier = managed_rg("13-bb");
  write_record({{"rg", utf8(now)}});
  const json now_set = {{"paths", {{"rg", utf8(now)}}}};
  const json earlier_set = {{"paths", {{"rg", utf8(earlier)}}}};

  struct Case {
    json history;
    bool can_rollback;
    std::string_view detail;
  };
  // The record holds the `now` set throughout. Row 1 can go back because `after` equals the record
  // and `before` differs from it. In row 2 both are the same set, so there is nothing to go back
  // to. In rows 3 and 4 `after` is not the current set. Row 5 repeats row 3 with a
  // `previous_before` equal to the record, which changes the detail but still allows no rollback.
  const Case cases[] = {
      {{{"schema", 1}, {"before", earlier_set}, {"after", now_set}}, true, tool_update_detail},
      {{{"schema", 1}, {"before", now_set}, {"after", now_set}}, false, tool_rollback_detail},
      {{{"schema", 1}, {"before", now_set}, {"after", earlier_set}}, false, tool_update_detail},
      {{{"schema", 1}, {"before", earlier_set}, {"after", earlier_set}}, false, tool_update_detail},
      {{{"schema", 1}, {"before", now_set}, {"after", earlier_set}, {"previous_before", now_set}}, false, tool_rollback_detail},
  };
  for (const auto& c : cases) {
    write_history(c.history);
    const auto status = tool_management_status(data());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->can_rollback, c.can_rollback) << c.history.dump();
    EXPECT_EQ(status->detail, c.detail) << c.history.dump();
  }

  // The earlier set lost its file: no rollback, and the set's own answer says why.
  write_history({{"schema", 1}, {"before", earlier_set}, {"after", now_set}});
  // The history is the same as in row 1, so the missing file alone turns the answer from true to
  // false.
  fs::remove(earlier);
  const auto status = tool_management_status(data());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->can_rollback);
  EXPECT_EQ(status->detail, tool_rollback_detail);
  EXPECT_EQ(validate_tool_set(data(), {{"rg", earlier.native()}}, std::nullopt, run_tool_process),
            std::unexpected(std::string("目标工具组有文件缺失，请先准备环境修复")));
}

TEST_F(ToolStatus, DamagedOrNewerFilesFailTheWholeStatus) {
  struct Case {
    std::string history;
    std::string text;
  };
  // The first row is well formed, and only its schema number asks for a newer program. The second
  // has a supported schema but an unknown field. The third is one byte over the limit and is
  // reported by size, not as damaged JSON.
  const Case cases[] = {
      {R"({"schema":2,"before":{"paths":{}},"after":{"paths":{}}})", "工具版本历史需要更新助手后读取"},
      {R"({"schema":1,"before":{"paths":{}},"after":{"paths":{}},"extra":0})", "工具版本历史损坏，请保留现场后检查"},
      {std::string(tool_record_size_limit + 1, ' '), "工具版本记录格式或大小异常"},
  };
  for (const auto& c : cases) {
    test::write_file(data() / "tool-history.json", c.history);
    EXPECT_EQ(tool_management_status(data()), std::unexpected(c.text));
  }
  fs::remove(data() / "tool-history.json");
  // A directory under the file's name must give an error and not pass for an absent history, which
  // would be accepted.
  fs::create_directories(data() / "tool-history.json");
  EXPECT_EQ(tool_management_status(data()), std::unexpected(std::string("工具版本记录格式或大小异常")));
}

TEST_F(ToolStatus, ValidateToolSetProbesRecordedToolsInTheirVersion) {
  const fs::path rg = managed_rg("14-aa");
  const fs::path outside = data() / "versions" / "rg.exe";
  test_tools::install_program(outside);
  // The recorded ripgrep works, but PATH offers no Git, so the set fails and the text names git.
  EXPECT_EQ(validate_tool_set(data(), {{"rg", rg.native()}}, std::nullopt, run_tool_process),
            std::unexpected(std::string("目标工具组的 git 不可用，请先准备环境修复")));
  // Git is missing here too, yet the answer is about the path: a record that breaks the path rules
  // is refused for that, ahead of any missing tool.
  EXPECT_EQ(validate_tool_set(data(), {{"rg", outside.native()}}, std::nullopt, run_tool_process),
            std::unexpected(std::string("工具记录包含无效组件路径")));
}

}  // namespace
}  // namespace tv::runtime
