// The Store inspection against the PowerShell double: the script it runs, its
// records, and the text of each failing answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_double.hpp"
#include "stage_log.hpp"
#include "store_answers.hpp"
#include "windows_store/store_facts.hpp"

namespace tv::windows_store {
namespace {

using nlohmann::json;
using Stages = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh double and log; answer() sets the single rule that decides what the
// inspection script prints and how it exits.
class StoreInspection : public ::testing::Test {
 protected:
  void answer(const std::string& stdout_text, int exit_code = 0, const std::string& stderr_text = "") {
    // The new rule list takes the place of the former one, while the calls recorded so far stay,
    // so a test can switch answers and count calls at the end.
    double_.set_rules(json::array({tv::test::inspection_rule(stdout_text, exit_code, stderr_text)}));
  }
  tv::test::ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(StoreInspection, HealthyAndUnhealthyAnswersAreLoggedAsSuch) {
  answer(tv::test::store_answer(true).dump());
  const auto facts = store_inspection();
  ASSERT_TRUE(facts.has_value()) << facts.error();
  EXPECT_TRUE(store_healthy(*facts));
  answer(tv::test::store_answer(false).dump());
  ASSERT_TRUE(store_inspection().has_value());
  // Both inspections return facts; the verdict shows up in the second record of each, ready or
  // needs_repair.
  EXPECT_EQ(log_.stages("store_inspection"), (Stages{{"store_inspection", "started"}, {"store_inspection", "ready"},
                                                     {"store_inspection", "started"}, {"store_inspection", "needs_repair"}}));
  const auto calls = double_.calls();
  ASSERT_EQ(calls.size(), 2u) << "the PowerShell double did not answer";
  // The answers are canned, so the script's text is what shows where it would look: the policy
  // keys, the package family and the service query.
  const std::string script = calls[0]["script"];
  for (const char* piece : {"HKLM:\\SOFTWARE\\Policies\\Microsoft\\WindowsStore", "HKCU:\\SOFTWARE\\Policies\\Microsoft\\WindowsStore",
                            "RemoveWindowsStore", "DisableStoreApps", "Microsoft.WindowsStore_8wekyb3d8bbwe",
                            "Win32_Service", "Name='$name'", "ConvertTo-Json -Depth 4 -Compress", "STORE_INSPECT 系统错误 0x"})
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
}

// A failing exit code wins over the output: even a healthy answer with exit code 1 gives the
// failed text. With exit code 0 and unreadable output the log has started and no closing record.
TEST_F(StoreInspection, FailingAnswersGiveTheirTextAndNoVerdict) {
  const std::string good = tv::test::store_answer(true).dump();
  struct Case {
    std::string stdout_text;
    int exit_code;
    std::string stderr_text;
    std::string text;
    Stages stages;
  };
  const std::string failed = "无法检查 Microsoft Store 注册或系统服务，请导出诊断日志";
  const std::string malformed = "Microsoft Store 检查结果格式无效";
  const Case cases[] = {
      {"", 1, "STORE_INSPECT 系统错误 0x80041010", failed, {{"store_inspection", "started"}, {"store_inspection", "failed"}}},
      {good, 1, "", failed, {{"store_inspection", "started"}, {"store_inspection", "failed"}}},
      {"", 0, "", malformed, {{"store_inspection", "started"}}},
      {good + "\nREADY", 0, "", malformed, {{"store_inspection", "started"}}},
      {"{\"edition\":1}", 0, "", malformed, {{"store_inspection", "started"}}},
  };
  for (const Case& c : cases) {
    answer(c.stdout_text, c.exit_code, c.stderr_text);
    // Marking the log first leaves just this round's records to compare.
    log_.mark();
    const auto facts = store_inspection();
    ASSERT_FALSE(facts.has_value()) << c.stdout_text;
    EXPECT_EQ(facts.error(), c.text);
    EXPECT_EQ(log_.stages("store_inspection"), c.stages) << c.stdout_text;
  }
  log_.mark();
  answer("", 1, "STORE_INSPECT 系统错误 0x80041010");
  ASSERT_FALSE(store_inspection().has_value());
  // Whole records are needed here, because stages() gives stage and outcome but not os_error.
  std::vector<diagnostics::Event> records;
  for (auto& record : log_.records())
    if (record.stage == "store_inspection") records.push_back(record);
  ASSERT_EQ(records.size(), 2u);
  // os_error is a signed 32-bit value, so 0x80041010 (2147749904) is stored as -2147217392; the
  // cast gives the expected side the same form.
  EXPECT_EQ(records[1].os_error, static_cast<std::int32_t>(0x80041010u)) << "the script's HRESULT reaches the log";
}

}  // namespace
}  // namespace tv::windows_store
