/*
 * Checks how a route word becomes an ordered list of endpoints, and which text a status code
 * gives. The endpoints take their addresses from the test settings, which must be set before a
 * route is resolved.
 */
#include "models/model_list_rules.hpp"

#include <gtest/gtest.h>

#include "test_relay_settings.hpp"

namespace {

TEST(ModelListRules, RoutesNameTheirEndpointsInOrder) {
  tv::test::set_relay_base_urls("https://p.invalid/v1", "https://s.invalid/v1");
  // Flattens each endpoint to its stage and address, so one comparison covers both and their
  // order; a refused route becomes a single marker.
  auto names = [](std::string_view route) {
    std::vector<std::string> out;
    if (auto endpoints = tv::models::route_endpoints(route))
      for (const auto& e : *endpoints) out.push_back(std::string(e.stage) + " " + e.base_url);
    else
      out.push_back("refused");
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("primary"), (V{"models_primary https://p.invalid/v1"}));
  EXPECT_EQ(names("backup"), (V{"models_backup https://s.invalid/v1"}));
  EXPECT_EQ(names("auto"), (V{"models_primary https://p.invalid/v1", "models_backup https://s.invalid/v1"}));
  for (const char* route : {"", "Auto", "AUTO", "auto ", " primary", "secondary", "both", "primary,backup"})
    EXPECT_EQ(names(route), (V{"refused"})) << route;
  // The explicit length keeps the NUL in the view; without it the word would end at "auto" and be
  // accepted.
  EXPECT_EQ(names(std::string_view("auto\0", 5)), (V{"refused"}));
}

TEST(ModelListRules, StatusTexts) {
  using tv::models::status_failure_text;
  // Only 200 gives no text; 201, 204 and 206 below count as failures too.
  EXPECT_FALSE(status_failure_text(200));
  EXPECT_EQ(status_failure_text(401), "API Key 无效，请检查后重新填写");
  EXPECT_EQ(status_failure_text(403), "当前账户或密钥没有访问权限");
  EXPECT_EQ(status_failure_text(429), "请求过于频繁，请稍后重试");
  for (std::uint16_t other : {201, 204, 206, 301, 302, 304, 400, 404, 407, 500, 502, 503, 599})
    EXPECT_EQ(status_failure_text(other), "模型服务暂时不可用，请稍后重试") << other;
}

}  // namespace
