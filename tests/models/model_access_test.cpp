// The model-access check: the id's rule before any request, then the key's list
// from the local relay searched byte for byte, with its record.
#include "models/model_access.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "local_server.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "test_relay_settings.hpp"

namespace tv::models {
namespace {

using namespace std::chrono_literals;

// Both statics are set up on the first call only, so the log context is initialised once per
// process and later tests share this directory. The comma expression turns the initialising call
// into a value that a static can hold.
const std::filesystem::path& data_directory() {
  static test::ScratchDir directory("tv-model-access-data");
  static const bool initialised = (diagnostics::init_log_context(directory.path()), true);
  (void)initialised;
  return directory.path();
}

struct Checked {
  std::expected<std::string, std::string> result;
  std::vector<std::string> access_records;  // outcomes of `model_access` in this call
};

// Opens an operation scope around the call and copies its id while the scope is current, then
// keeps only the log records with that id. The log file is shared by the tests, so without the
// filter a count would include records of earlier calls. The data directory is asked for first, so
// that the log is ready before the scope opens.
Checked check(std::string_view route, std::string_view model_id) {
  data_directory();
  std::string operation_id;
  auto result = diagnostics::with_operation_scope("companion_connect_manual", [&] {
    operation_id = diagnostics::current_operation_scope()->operation_id;
    return verify_model_access("sk-relay-SECRET-7f3a", route, model_id);
  });
  Checked out{std::move(result), {}};
  for (const auto& record : test::read_log(data_directory() / "logs" / "operations.jsonl"))
    if (record.operation_id == operation_id && record.stage == "model_access") out.access_records.push_back(record.outcome);
  return out;
}

class ModelAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_model_list_limits(test::ample_model_list_limits);
    relay.set_scenario({{"routes", {{"/v1/models", {{"body", R"({"data":[{"id":"gpt-5"},{"id":"Mini"}]})"}}}}}});
    // The second address points at a closed port, so a list can only come from the local server.
    test::set_relay_base_urls(relay.url("/v1"), "https://localhost:" + std::to_string(test::closed_port()) + "/v1");
  }
  test::LocalServer relay;
};

TEST_F(ModelAccess, AListedIdGivesTheBaseUrlOfTheAnsweringEndpoint) {
  const Checked checked = check("auto", "gpt-5");
  ASSERT_TRUE(checked.result) << checked.result.error();
  EXPECT_EQ(*checked.result, relay.url("/v1"));
  EXPECT_EQ(checked.access_records, std::vector<std::string>{"verified"});
}

TEST_F(ModelAccess, AnIdNotListedByteForByteIsDenied) {
  // Each id misses a listed one narrowly: by letter case, a trailing space, a leading space or the
  // last character.
  for (std::string_view id : {"mini", "gpt-5 ", " gpt-5", "gpt-6"}) {
    SCOPED_TRACE(id);
    const Checked checked = check("primary", id);
    EXPECT_EQ(checked.result.error(), text_model_denied);
    EXPECT_EQ(checked.access_records, std::vector<std::string>{"denied"});
  }
}

TEST_F(ModelAccess, AnIdBreakingItsRuleIsRefusedBeforeAnyRequest) {
  // In turn: empty, one byte over 256, the control character U+0085, a tab, DELETE, and a byte
  // that is not UTF-8.
  for (const std::string& id : {std::string(), std::string(257, 'm'), std::string("gpt\xC2\x85"), std::string("a\tb"),
                                std::string("gpt\x7F"), std::string("\xFF")}) {
    const Checked checked = check("primary", id);
    EXPECT_EQ(checked.result.error(), text_choose_model);
    EXPECT_TRUE(checked.access_records.empty());
  }
  // The fixture builds a new server for each test, so an empty list covers all the ids tried
  // above.
  EXPECT_TRUE(relay.requests().empty());
  // The route word is the list's to refuse, after the id passed.
  EXPECT_EQ(check("Auto", "gpt-5").result.error(), "线路选项无效");
}

}  // namespace
}  // namespace tv::models
