// `companion_list_models` through the frame, against a local relay: it takes no
// gate, so it answers while a gated command works; its answer holds only the ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "local_server.hpp"

namespace {

using namespace tv::test;

// Must stay a text that nothing else writes to the log, since the first test searches the whole
// log for it.
const std::string key = "sk-command-SECRET-51d0";

struct Relay {
  LocalServer primary;
  LocalServer secondary;
  Relay() {
    // The ids come unsorted and with gpt-b twice, while the expected answer is gpt-a, gpt-b: one
    // reply covers both the sorting and the dropping of duplicates.
    primary.set_scenario({{"routes", {{"/v1/models", {{"body", R"({"data":[{"id":"gpt-b"},{"id":"gpt-a"},{"id":"gpt-b"}]})"}}}}}});
    secondary.set_scenario({{"default", {{"status", 500}}}});
    set_relay_base_urls(primary.url("/v1"), secondary.url("/v1"));
    set_model_list_limits(ample_model_list_limits);
  }
};

TEST(ModelListCommand, AnswersWhileAGatedCommandWorks) {
  CommandLayer layer;
  Relay relay;
  WorkPoint work;
  work.hold(true);
  auto preparing = layer.host().invoke("companion_prepare_environment");
  // Without this wait the list could be answered before the gated command had begun its work, and
  // the test would prove nothing about the two running together.
  ASSERT_TRUE(work.wait_reached(1));

  const std::string arguments = R"({"apiKey":")" + key + R"(","route":"auto"})";
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", arguments)->wait(90s)),
            R"(answered: {"models":["gpt-a","gpt-b"]})");
  ASSERT_EQ(relay.primary.requests().size(), 1u);
  EXPECT_EQ(relay.primary.requests()[0]["headers"]["Authorization"], "Bearer " + key);
  EXPECT_TRUE(relay.secondary.requests().empty());
  // Still the preparation's one arrival: listing the models did not pass the work point.
  EXPECT_EQ(work.reached().size(), 1u);

  work.release_all();
  // Waited for only after release_all, because the preparation is held at the work point until
  // then.
  EXPECT_EQ(outcome_text(preparing->wait()), "rejected: 安装授权已失效或尚未完成，请重新点击开始安装并授权");
  // The key and the relay's address stay out of the log.
  const auto log = read_file(layer.log_file());
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find("localhost"), std::string::npos);
  std::vector<std::string> own;
  // The preparation writes to the same log, so the records are narrowed to this command before
  // their order is compared.
  for (const auto& record : layer.records())
    if (record.operation == "companion_list_models" && record.stage == "command") own.push_back(record.outcome);
  EXPECT_THAT(own, testing::ElementsAre("started", "completed"));
}

TEST(ModelListCommand, AForeignWindowAsksNoRelay) {
  CommandLayer layer;
  Relay relay;
  const std::string arguments = R"({"apiKey":")" + key + R"(","route":"primary"})";
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", arguments, "main", "http://localhost:5173/")->wait()),
            "rejected: 此操作只能在助手主窗口进行");
  EXPECT_TRUE(relay.primary.requests().empty());
  // The relay's own refusal texts pass unchanged.
  relay.primary.set_scenario({{"default", {{"status", 401}}}});
  // With the default window and origin the same arguments get as far as the relay's 401, so the
  // refusal above was due to the caller and not to the arguments.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", arguments)->wait(90s)),
            "rejected: API Key 无效，请检查后重新填写");
}

}  // namespace
