// The per-tool progress report: one record under the tool's stage, one event.
#include <gtest/gtest.h>

#include "diagnostics/log.hpp"
#include "log_records.hpp"
#include "runtime/tool_table.hpp"
#include "scratch_dir.hpp"

namespace tv::runtime {
namespace {

// Calls report_tool_progress with a sink that records what it receives, then compares those events
// with the records in operations.jsonl. The log must be pointed at the scratch folder before the
// first report, because the records are read back from there.
struct SentEvent {
  std::string phase;
  std::string message;
  std::uint64_t completed;
  std::uint64_t total;
};

TEST(ReportToolProgress, LogsUnderTheToolsStageAndSendsOneDownloadEvent) {
  const test::ScratchDir data;
  diagnostics::init_log_context(data.path());
  std::vector<SentEvent> sent;
  const download::ByteProgress sink = [&](std::string_view phase, std::string_view message, std::uint64_t completed,
                                          std::uint64_t total) {
    // The sink is handed views, so the texts are copied to outlive the call.
    sent.push_back({std::string(phase), std::string(message), completed, total});
  };

  report_tool_progress("rg", sink, 0, 1847475);
  // An id outside the known tools gets a general message and the stage tool_unknown; its raw name
  // does not reach the log's stage.
  report_tool_progress("unknown-tool", sink, 5, 10);
  // A sink that throws is ignored like a failed send.
  report_tool_progress("git", [](auto&&...) { throw std::runtime_error("window gone"); }, 0, 40);

  // Three reports but two events, as the git report went to the throwing sink.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].phase, "download");
  EXPECT_EQ(sent[0].message, "正在准备搜索工具");
  EXPECT_EQ(sent[0].completed, 0U);
  EXPECT_EQ(sent[0].total, 1847475U);
  EXPECT_EQ(sent[1].message, "正在准备基础工具");

  const auto records = test::read_log(data / "logs" / "operations.jsonl");
  std::vector<std::string> stages;
  for (const auto& record : records) {
    if (record.outcome != "progress") continue;
    stages.push_back(record.stage);
    if (record.stage == "tool_rg") {
      EXPECT_EQ(record.completed, 0U);
      EXPECT_EQ(record.total, 1847475U);
    }
  }
  // tool_git is listed although its sink threw: a failed send does not cost the log record.
  EXPECT_EQ(stages, (std::vector<std::string>{"tool_rg", "tool_unknown", "tool_git"}));
}

}  // namespace
}  // namespace tv::runtime
