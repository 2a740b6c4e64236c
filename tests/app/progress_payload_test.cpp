// The `companion-progress` payload and the log stage of each phase word.
#include <gtest/gtest.h>

#include <string>

#include "app/progress_payload.hpp"

namespace {

using tv::app::ByteCounters;
using tv::app::ProgressPayload;
using tv::app::progress_stage;
using tv::app::serialize_progress_payload;

// The initializers give message, phase, counters, but the JSON keys come out alphabetically:
// completed, message, phase, total. The comparison is of the exact text, so a change of key order
// or spacing fails here.
TEST(ProgressPayload, KeysAreSortedAndCountersAppearOnlyWhenGiven) {
  EXPECT_EQ(serialize_progress_payload({"正在检查并部署环境", "inspect", std::nullopt}),
            R"({"message":"正在检查并部署环境","phase":"inspect"})");
  // Counters of 0 and 0 are still written: whether the optional holds a value decides, not what
  // the numbers are.
  EXPECT_EQ(serialize_progress_payload({"正在下载", "download", ByteCounters{0, 0}}),
            R"({"completed":0,"message":"正在下载","phase":"download","total":0})");
  // Unsigned 64-bit counters as given, with no check that completed <= total.
  EXPECT_EQ(serialize_progress_payload({"", "download", ByteCounters{18446744073709551615ull, 7}}),
            R"({"completed":18446744073709551615,"message":"","phase":"download","total":7})");
  // Texts are copied unchanged, quotes and control characters escaped.
  EXPECT_EQ(serialize_progress_payload({"a\"b\n", "tools-switch", std::nullopt}),
            R"({"message":"a\"b\n","phase":"tools-switch"})");
}

TEST(ProgressPayload, TextThatIsNotUtf8IsReplacedRatherThanLost) {
  // The byte FF cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, while the "a" before
  // it is kept. The expected text is no raw string because its \x escapes have to be interpreted.
  EXPECT_EQ(serialize_progress_payload({std::string("a\xFF"), "verify", std::nullopt}),
            "{\"message\":\"a\xEF\xBF\xBD\",\"phase\":\"verify\"}");
}

TEST(ProgressStage, EveryPhaseWordHasItsStage) {
  struct Row {
    const char* phase;
    const char* stage;
    const char* outcome;
  };
  // Only launch-complete has an outcome other than "started". A phase that is not known still gets
  // a stage, workflow_progress, so a new phase word needs a row here only once it is given a stage
  // of its own.
  const Row rows[] = {
      {"inspect", "environment_inspection", "started"},
      {"download", "download", "started"},
      {"install", "installation", "started"},
      {"verify", "verification", "started"},
      {"manifest", "resource_manifest", "started"},
      {"validate", "model_connection_validation", "started"},
      {"complete", "workflow_complete", "started"},
      {"configure", "configuration", "started"},
      {"permission", "permission_check", "started"},
      {"authorization", "administrator_authorization", "started"},
      {"launch-check", "launch_check", "started"},
      {"launch-open", "launch_request", "started"},
      {"launch-complete", "launch_accepted", "accepted"},
      // Anything else, compared whole and case-sensitively.
      {"tools-switch", "workflow_progress", "started"},
      {"Inspect", "workflow_progress", "started"},
      {"inspect ", "workflow_progress", "started"},
      {"", "workflow_progress", "started"},
      {"close-deferred", "workflow_progress", "started"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phase);
    const auto stage = progress_stage(row.phase);
    // The expected side is a char pointer, so the comparison is by content only as long as the
    // stage's fields are string classes; two char pointers would be compared by address.
    EXPECT_EQ(stage.stage, row.stage);
    EXPECT_EQ(stage.outcome, row.outcome);
  }
}

}  // namespace
