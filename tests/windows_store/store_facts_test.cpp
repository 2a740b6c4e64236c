// The Store inspection's answer: reading it, the health rule, the status sentence
// of each state and the diagnostics record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "windows_store/store_facts.hpp"

namespace tv::windows_store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An absent service keeps all four keys but has empty start_mode and status, since the reader
// refuses an entry that lacks one of them.
ordered_json service(const char* name, const char* start_mode = "Manual", bool present = true) {
  return {{"name", name}, {"present", present}, {"start_mode", present ? start_mode : ""}, {"status", present ? "Running" : ""}};
}

// The healthy baseline that the tests change from. BITS sits at index 4 with start mode Auto, so
// Auto is covered as a healthy mode beside Manual.
ordered_json healthy_answer() {
  return {{"edition", "Professional"},
          {"build", "22631"},
          {"blocked_by_policy", false},
          {"registered", true},
          {"family", "Microsoft.WindowsStore_8wekyb3d8bbwe"},
          {"status", "Ok"},
          {"services", {service("AppXSvc"), service("ClipSVC"), service("InstallService"), service("wuauserv"), service("BITS", "Auto")}}};
}

// EXPECT does not end the function, so a refused answer is reported with its text and the test
// goes on with default Facts instead of reading an empty result.
Facts facts_of(const ordered_json& answer) {
  auto facts = parse_store_facts(answer.dump());
  EXPECT_TRUE(facts.has_value()) << answer.dump();
  return facts.value_or(Facts{});
}

// With several faults at once, policy wins over missing services and missing services over a
// disabled one, as the case table below shows.
constexpr std::string_view text_policy = "Microsoft Store 被系统管理策略禁用，请由设备管理员解除策略后重试";
constexpr std::string_view text_services_missing = "Windows 应用安装或许可服务缺失，无法自动补装 Microsoft Store；请修复 Windows 系统组件后重试";
constexpr std::string_view text_disabled = "应用商店依赖服务被禁用，开始安装后将尝试修复并重新检测";
constexpr std::string_view text_healthy = "Microsoft Store 已注册，应用安装与许可服务可用";
constexpr std::string_view text_registered = "Microsoft Store 注册状态异常，开始安装后会自动修复并重新检测";
constexpr std::string_view text_missing = "未检测到 Microsoft Store，开始安装后会使用内置微软安装程序自动补装";

TEST(StoreFacts, AnswerReadIntoFactsAndServices) {
  ordered_json answer = healthy_answer();
  // Unknown keys, at the top and inside a service, are ignored and not refused.
  answer["extra"] = {{"nested", {1, 2}}};
  answer["services"][0]["Extra"] = "x";
  const Facts facts = facts_of(answer);
  EXPECT_EQ(facts.edition, "Professional");
  EXPECT_EQ(facts.build, "22631");
  EXPECT_TRUE(facts.registered);
  ASSERT_EQ(facts.services.size(), 5u);
  EXPECT_EQ(facts.services[4], (Service{"BITS", true, "Auto", "Running"}));
}

TEST(StoreFacts, AnswersThatAreNotFactsAreRefused) {
  const std::string good = healthy_answer().dump();
  // Apart from white space the JSON object has to be the whole output: one more line after it or a
  // warning before it spoils it. The 50000 open braces check that very deep, unfinished nesting
  // ends in a refusal.
  std::vector<std::string> cases = {"", " ", "null", "[]", "not json", good + " x", good + "\nSTORE", "warning\n" + good,
                                    good.substr(0, good.size() - 1), std::string("\xff\xfe{\0}\0", 6), std::string(50000, '{')};
  for (const char* key : {"edition", "build", "blocked_by_policy", "registered", "family", "status", "services"}) {
    ordered_json missing = healthy_answer();
    missing.erase(key);
    cases.push_back(missing.dump());
    ordered_json wrong = healthy_answer();
    // Strings become the number 1, while the booleans and the services array become the string
    // "1", so the type is wrong for each key.
    wrong[key] = wrong[key].is_string() ? json(1) : json("1");
    cases.push_back(wrong.dump());
  }
  for (const char* key : {"name", "present", "start_mode", "status"}) {
    ordered_json missing = healthy_answer();
    missing["services"][2].erase(key);
    cases.push_back(missing.dump());
  }
  // substr(1) drops the opening brace, so registered occurs twice. Both values are true, so the
  // repetition itself is what gets refused, not a contradiction.
  cases.push_back("{\"registered\":true," + good.substr(1));  // a repeated key
  ordered_json repeated_in_service = healthy_answer();
  std::string text = repeated_in_service.dump();
  // The offset +1 lands just behind the service's opening brace; ClipSVC then has present false
  // first and present true later. The edit is made on text because a json object cannot hold one
  // key twice.
  text.insert(text.find("{\"name\":\"ClipSVC\"") + 1, "\"present\":false,");
  cases.push_back(text);
  ordered_json service_not_object = healthy_answer();
  service_not_object["services"][1] = "ClipSVC";
  cases.push_back(service_not_object.dump());
  ordered_json number = healthy_answer();
  // The loop above tried the string "1"; the number 1 must not pass for true either.
  number["registered"] = 1;
  cases.push_back(number.dump());
  // The message is cut to 200 bytes because one case is 50000 long.
  for (const std::string& output : cases) EXPECT_FALSE(parse_store_facts(output).has_value()) << output.substr(0, 200);
  EXPECT_TRUE(parse_store_facts("\r\n " + good + " \r\n").has_value());
}

TEST(StoreFacts, ServicesCompleteOnlyWithEachOfTheFiveOnce) {
  Facts facts = facts_of(healthy_answer());
  EXPECT_TRUE(store_services_complete(facts.services));
  auto six = facts.services;
  // All five are still there, so an extra service alone makes the list incomplete.
  six.push_back(Service{"Other", true, "Manual", "Running"});
  EXPECT_FALSE(store_services_complete(six));
  auto twice = facts.services;
  twice[3] = twice[4];  // BITS twice, wuauserv missing
  EXPECT_FALSE(store_services_complete(twice));
  auto cased = facts.services;
  // Service names are compared with case, though Windows itself ignores it.
  cased[0].name = "appxsvc";
  EXPECT_FALSE(store_services_complete(cased));
  EXPECT_FALSE(store_services_complete({}));
}

// Each case changes a fresh healthy answer, and the verdict and the sentence are checked together,
// so a healthy verdict cannot go with a repair text.
TEST(StoreFacts, HealthAndMessageForEachState) {
  struct Case {
    const char* what;
    std::function<void(ordered_json&)> change;
    bool healthy;
    std::string_view message;
  };
  const Case cases[] = {
      {"healthy", [](ordered_json&) {}, true, text_healthy},
      {"stopped services still count", [](ordered_json& a) { a["services"][1]["status"] = "Stopped"; }, true, text_healthy},
      {"not registered",
       [](ordered_json& a) {
         // An unregistered Store still has the family and status keys, as empty strings; dropping
         // them would make the answer unreadable.
         a["registered"] = false;
         a["family"] = "";
         a["status"] = "";
       },
       false, text_missing},
      {"policy", [](ordered_json& a) { a["blocked_by_policy"] = true; }, false, text_policy},
      {"policy before missing services",
       [](ordered_json& a) {
         a["blocked_by_policy"] = true;
         a["services"][0] = service("AppXSvc", "", false);
       },
       false, text_policy},
      {"absent service", [](ordered_json& a) { a["services"][2] = service("InstallService", "", false); }, false, text_services_missing},
      {"absent before disabled",
       [](ordered_json& a) {
         a["services"][1]["start_mode"] = "Disabled";
         a["services"][2] = service("InstallService", "", false);
       },
       false, text_services_missing},
      {"six services", [](ordered_json& a) { a["services"].push_back(service("Extra")); }, false, text_services_missing},
      {"BITS twice", [](ordered_json& a) { a["services"][3] = service("BITS"); }, false, text_services_missing},
      {"disabled ClipSVC", [](ordered_json& a) { a["services"][1]["start_mode"] = "Disabled"; }, false, text_disabled},
      {"boot start mode, registered", [](ordered_json& a) { a["services"][0]["start_mode"] = "Boot"; }, false, text_registered},
      {"system start mode, unregistered",
       [](ordered_json& a) {
         // System, like Boot above, is no healthy start mode but is not reported as disabled
         // either, so the sentence falls through to the registration state, here unregistered.
         a["services"][0]["start_mode"] = "System";
         a["registered"] = false;
       },
       false, text_missing},
      {"start mode in other case", [](ordered_json& a) { a["services"][0]["start_mode"] = "manual"; }, false, text_registered},
      {"status ok in other case", [](ordered_json& a) { a["status"] = "OK"; }, false, text_registered},
      {"other status", [](ordered_json& a) { a["status"] = "Modified"; }, false, text_registered},
      {"other family", [](ordered_json& a) { a["family"] = "Microsoft.WindowsStore_other"; }, false, text_registered},
  };
  for (const Case& c : cases) {
    ordered_json answer = healthy_answer();
    c.change(answer);
    const Facts facts = facts_of(answer);
    EXPECT_EQ(store_healthy(facts), c.healthy) << c.what;
    EXPECT_EQ(store_status_message(facts), c.message) << c.what;
  }
}

TEST(StoreFacts, DiagnosticsRecordHasSortedKeysAndItsTypes) {
  const Facts facts = facts_of(healthy_answer());
  const json value = facts_to_json(facts);
  EXPECT_EQ(value.dump(),
            "{\"blocked_by_policy\":false,\"build\":\"22631\",\"edition\":\"Professional\",\"family\":"
            "\"Microsoft.WindowsStore_8wekyb3d8bbwe\",\"registered\":true,\"services\":["
            "{\"name\":\"AppXSvc\",\"present\":true,\"start_mode\":\"Manual\",\"status\":\"Running\"},"
            "{\"name\":\"ClipSVC\",\"present\":true,\"start_mode\":\"Manual\",\"status\":\"Running\"},"
            "{\"name\":\"InstallService\",\"present\":true,\"start_mode\":\"Manual\",\"status\":\"Running\"},"
            "{\"name\":\"wuauserv\",\"present\":true,\"start_mode\":\"Manual\",\"status\":\"Running\"},"
            "{\"name\":\"BITS\",\"present\":true,\"start_mode\":\"Auto\",\"status\":\"Running\"}],\"status\":\"Ok\"}");
  // Feeding the record back through parse_store_facts makes a dropped or renamed field fail, since
  // the reader needs every key.
  EXPECT_EQ(parse_store_facts(value.dump()), facts) << "the record reads back as the same facts";
}

}  // namespace
}  // namespace tv::windows_store
