// The registration lookup against the PowerShell double: the script it runs, the
// answers it reads and the executable file it looks at under Wine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "package_answers.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "stage_log.hpp"
#include "windows_app/official_package.hpp"

namespace tv::windows_app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tv::test::ProgramDouble;
using tv::test::registration_row;
using tv::test::ScratchDir;

// Runs find_official_executable against a PowerShell double and checks the outcome together with
// the file it leads to. The fixture lays out a scratch installation, registration_row describes
// it, and this helper turns an output text and exit code into the double's rules. The rules have
// to be set before the lookup runs; afterwards the recorded calls show whether the double was
// reached and with which script. The result has two levels: an error text, or a success that may
// hold no path.
json answer(const std::string& stdout_text, int exit_code = 0) {
  return json::array({tv::test::lookup_rule(stdout_text, exit_code)});
}

// The scratch folder is a member, so it exists before the constructor body writes into it. The two
// bytes "MZ" are enough for the lookup to return the file.
class Lookup : public ::testing::Test {
 protected:
  Lookup() { std::filesystem::create_directories(install_ / "app");
    tv::test::write_file(install_ / "app" / "Codex.exe", "MZ"); }
  ScratchDir install_{"tv-codex-install"};
  ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(Lookup, RegisteredPackageGivesItsExecutable) {
  double_.set_rules(answer(ordered_json::array({registration_row(install_.path())}).dump()));
  const auto found = find_official_executable();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE(same_app_path(**found, install_ / "app" / "Codex.exe"));

  const auto calls = double_.calls();
  ASSERT_EQ(calls.size(), 1u) << "the PowerShell double did not answer";
  // The answer comes from the rules whatever the script says, so its text is checked too. The
  // descending sort matters most: the row decision relies on newest first.
  const std::string script = calls[0]["script"];
  for (const char* piece : {"$ErrorActionPreference='Stop'", "Sort-Object { [version]$_.Version } -Descending",
                            "Get-AppxPackageManifest -Package $p -ErrorAction Stop", "Unexpected application entries",
                            "ConvertTo-Json -InputObject $rows -Compress -Depth 3"})
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
}

TEST_F(Lookup, AnswersOtherThanAPassingRow) {
  ordered_json moved = registration_row(install_ / "gone");
  ordered_json foreign = registration_row(install_.path());
  foreign["publisher"] = "CN=Someone";
  struct Case {
    json rules;
    std::optional<std::string> failure;  // none: no registration
  };
  // In the second case the newest row passes the rules but its file is gone; that is an error, and
  // the intact row behind it is not tried. Exit code 1 outweighs a good answer, and empty output
  // with exit code 0 is malformed, not "no registration".
  const Case cases[] = {
      {answer("[]"), std::nullopt},
      {answer(ordered_json::array({moved, registration_row(install_.path())}).dump()), "官方应用主程序缺失，请修复安装"},
      {answer(ordered_json::array({foreign}).dump()), "已注册的同名程序未通过官方包身份或状态检查，请检查安装来源"},
      {answer("", 1), "无法读取已安装 Codex 的注册信息，请检查系统权限后重试"},
      {answer(ordered_json::array({registration_row(install_.path())}).dump(), 1), "无法读取已安装 Codex 的注册信息，请检查系统权限后重试"},
      {answer(""), "官方应用注册信息格式无效，请重新检查"},
      {answer("[] extra"), "官方应用注册信息格式无效，请重新检查"},
  };
  for (const Case& c : cases) {
    double_.set_rules(c.rules);
    const auto found = find_official_executable();
    if (c.failure) {
      ASSERT_FALSE(found.has_value()) << c.rules.dump();
      EXPECT_EQ(found.error(), *c.failure) << c.rules.dump();
    } else {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_FALSE(found->has_value());
    }
  }
  // One call per case: calls are counted across set_rules, and no case is answered without
  // PowerShell or asks it twice.
  EXPECT_EQ(double_.calls().size(), std::size(cases));
}

TEST_F(Lookup, ExecutablePathThatIsADirectoryIsNotTheProgram) {
  // A folder named like the program would satisfy a mere existence check; it gets a different text
  // from a missing file.
  std::filesystem::create_directories(install_ / "dir" / "Codex.exe");
  ordered_json row = registration_row(install_.path());
  row["executable"] = "dir\\Codex.exe";
  double_.set_rules(answer(ordered_json::array({row}).dump()));
  const auto found = find_official_executable();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "离线资源包含链接、重解析点或非普通文件");
}

TEST_F(Lookup, RunnerFailureIsReturnedInItsOwnWords) {
  // Two mebibytes are more than the runner accepts, and its own error has to arrive unchanged.
  double_.set_rules(json::array({{{"program", "powershell"}, {"flood_stdout_bytes", 2 * 1024 * 1024}}}));
  const auto found = find_official_executable();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "系统检查输出异常，已停止");
}

}  // namespace
}  // namespace tv::windows_app
