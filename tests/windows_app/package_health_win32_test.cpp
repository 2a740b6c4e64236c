// The package health script through the PowerShell double.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_double.hpp"
#include "windows_app/package_health.hpp"

namespace tv::windows_app {
namespace {

using nlohmann::json;

TEST(PackageHealthScript, AnswerBecomesTheReportAndAFailedScriptItsText) {
  tv::test::ProgramDouble fake;
  // The first rule may answer once, so the first package_health() gets the array and the second
  // falls through to the failing rule. The match text also pins the three package names in the
  // script.
  fake.set_rules(json::array({{{"program", "powershell"}, {"match", "'OpenAI.Codex', 'OpenAI.ChatGPT', 'Microsoft.WindowsStore'"},
                               {"stdout", "[{\"name\":\"Microsoft.WindowsStore\",\"dependencies\":[]}]"}, {"max_uses", 1}},
                              {{"program", "powershell"}, {"stderr", "Get-AppxPackage failed"}, {"exit_code", 1}}}));
  const auto report = package_health();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ((*report)["store_registered"], true);
  // A failed script gives a fixed text; its stderr does not show up in the error.
  EXPECT_EQ(package_health().error(), "无法读取当前用户的应用包健康诊断");
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The double records the script it was handed, so its wording can be checked without a real
  // Get-AppxPackage.
  const std::string script = calls[0]["script"];
  for (const char* piece : {"Get-AppxPackage -Name $name -ErrorAction Stop", "$p.Dependencies", "[bool]$p.IsDevelopmentMode",
                            "ConvertTo-Json -InputObject $rows -Compress -Depth 5"})
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
}

}  // namespace
}  // namespace tv::windows_app
