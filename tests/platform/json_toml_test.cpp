/*
 * Pins down library behaviour: the member order of dumped JSON, and TOML parsing that reports
 * failure in its result.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

namespace {

TEST(Json, OrderedJsonKeepsDeclaredOrderAndJsonSortsKeys) {
  nlohmann::ordered_json record;
  record["version"] = "0.1.10";
  record["stage"] = "command";
  record["attempts"] = 1;
  EXPECT_EQ(record.dump(), R"({"version":"0.1.10","stage":"command","attempts":1})");

  // "message" is added second but written first, because the default object type sorts its keys.
  nlohmann::json map;
  map["phase"] = "inspect";
  map["message"] = "检查";
  EXPECT_EQ(map.dump(), R"({"message":"检查","phase":"inspect"})");
}

TEST(Toml, ParsesTablesAndReportsErrorsWithoutThrowing) {
  toml::parse_result good = toml::parse("model = \"gpt\"\n[model_providers.tessarin]\nbase_url = \"https://x/v1\"\n");
  ASSERT_TRUE(good);
  EXPECT_EQ(good.table()["model"].value_or(std::string{}), "gpt");
  EXPECT_EQ(good.table()["model_providers"]["tessarin"]["base_url"].value_or(std::string{}), "https://x/v1");

  // This result type exists when toml++ is built without exceptions; the table may be read only
  // after the result tests true.
  toml::parse_result bad = toml::parse("model = \n");
  EXPECT_FALSE(bad);
}

}  // namespace
