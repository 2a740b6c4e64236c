// The package health report: flags, rows carried as they came, limits and the
// texts of failing answers; and the script run through the PowerShell double.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "windows_app/package_health.hpp"

namespace tv::windows_app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A package row in the shape the tests feed in. Apart from name, family and dependencies the
// fields are fixed, and the keys keep insertion order, which differs from the sorted order
// expected in the report.
ordered_json row(const char* name, const char* family, ordered_json dependencies = ordered_json::array()) {
  return {{"name", name},           {"family", family}, {"version", "1.2.3.4"}, {"status", "Ok"}, {"signature", "Store"},
          {"development", false}, {"dependencies", std::move(dependencies)}};
}

// Name and family together make this row count as Codex; the same name with the family
// OpenAI.Codex_other does not.
const ordered_json codex = row("OpenAI.Codex", "OpenAI.Codex_2p2nqsd0c76g0",
                               {{{"name", "Microsoft.VCLibs.140.00"}, {"version", "14.0.33519.0"}, {"status", "Ok"}}});
const ordered_json chatgpt = row("OpenAI.ChatGPT", "OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0");
const ordered_json store = row("Microsoft.WindowsStore", "Microsoft.WindowsStore_other");

TEST(PackageHealth, FlagsFollowTheRows) {
  struct Case {
    ordered_json rows;
    bool store_registered, codex_registered;
  };
  const Case cases[] = {
      {ordered_json::array(), false, false},
      {{chatgpt}, false, false},
      {{chatgpt, store}, true, false},  // any family counts for the Store
      {{row("OpenAI.Codex", "OpenAI.Codex_other")}, false, false},
      {{codex, chatgpt, store}, true, true},
      {{"OpenAI.Codex", 5, nullptr, ordered_json::array({codex})}, false, false},  // rows of other shapes match nothing
      {{{{"name", "Microsoft.WindowsStore"}}}, true, false},
      {{{{"name", "OpenAI.Codex"}, {"family", 1}}}, false, false},
  };
  for (const Case& c : cases) {
    const auto report = package_health_report(c.rows.dump());
    ASSERT_TRUE(report.has_value()) << c.rows.dump();
    EXPECT_EQ((*report)["store_registered"], c.store_registered) << c.rows.dump();
    EXPECT_EQ((*report)["codex_registered"], c.codex_registered) << c.rows.dump();
    // Parsing the dump into the sorted json type gives both sides the same type. Rows with absent
    // fields or of other kinds have to survive unchanged too.
    EXPECT_EQ((*report)["packages"], json::parse(c.rows.dump())) << "the rows as they came";
  }
}

TEST(PackageHealth, ReportHasItsFixedKeysSorted) {
  const auto report = package_health_report(ordered_json::array({codex}).dump());
  ASSERT_TRUE(report.has_value());
  // Comparing the whole text pins key order, nesting and types at once. activation_aumid is the
  // family plus !App, and activation_and_license_verified stays false although Codex is registered
  // with status Ok.
  EXPECT_EQ(report->dump(),
            "{\"activation_and_license_verified\":false,\"activation_aumid\":\"OpenAI.Codex_2p2nqsd0c76g0!App\","
            "\"codex_registered\":true,\"packages\":[{\"dependencies\":[{\"name\":\"Microsoft.VCLibs.140.00\",\"status\":\"Ok\","
            "\"version\":\"14.0.33519.0\"}],\"development\":false,\"family\":\"OpenAI.Codex_2p2nqsd0c76g0\",\"name\":\"OpenAI.Codex\","
            "\"signature\":\"Store\",\"status\":\"Ok\",\"version\":\"1.2.3.4\"}],\"scope\":\"current_user\",\"store_registered\":false}");
}

TEST(PackageHealth, AnswersThatAreNotAnArrayOrTooLong) {
  ordered_json rows = ordered_json::array();
  // Even i adds store and odd i adds chatgpt, 16 of each, so the limit counts rows and not
  // distinct packages.
  for (int i = 0; i < 32; ++i) rows.push_back(i % 2 ? chatgpt : store);
  EXPECT_TRUE(package_health_report(rows.dump()).has_value()) << "32 rows";
  // The 33rd row crosses the limit, which has its own text, apart from that of a malformed answer.
  rows.push_back(codex);
  EXPECT_EQ(package_health_report(rows.dump()).error(), "应用包健康诊断项超出限制");
  const std::string row_text = codex.dump();
  // Text before or after the array, a trailing comma, invalid UTF-8 and a number too large for a
  // double all count as malformed. The explicit length 6 keeps the zero bytes, at which a plain C
  // string would end.
  for (const std::string& output : {std::string(""), std::string("  "), std::string("{}"), std::string("null"), std::string("not json"),
                                    "[" + row_text + "] x", "warning\n[" + row_text + "]", "[" + row_text + ",]",
                                    std::string("[\"\xff\"]"), std::string("\xff\xfe[\0]\0", 6), std::string("[1e999]")}) {
    const auto report = package_health_report(output);
    ASSERT_FALSE(report.has_value()) << output;
    EXPECT_EQ(report.error(), "应用包健康诊断格式无效") << output;
  }
}

}  // namespace
}  // namespace tv::windows_app
