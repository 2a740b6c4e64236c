// emit_progress under the test host: one record under the phase's stage, written
// before the one event, inside the calling command's operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/emit_progress.hpp"
#include "command_test_support.hpp"
#include "diagnostics/operation_scope.hpp"

namespace {

using namespace tv::test;
using tv::app::ByteCounters;
using tv::app::emit_progress;

// Covers the mapping from page phases to log stages and the shape of the payload. Six reports give
// six events but five records.
TEST(EmitProgress, LogsThePhaseThenSendsOneEvent) {
  CommandLayer layer;
  const auto window = layer.loop().handle().get_window("main");
  // Stops the test here, since `window` is dereferenced in each call below.
  ASSERT_TRUE(window.has_value());
  std::string operation_id;
  // No command is dispatched, so the scope is opened by hand. The id is copied inside the lambda
  // because the current scope exists only while it runs.
  tv::diagnostics::with_operation_scope("companion_prepare_environment", [&] {
    operation_id = tv::diagnostics::current_operation_scope()->operation_id;
    emit_progress(*window, "inspect", "正在检查并部署环境");
    emit_progress(*window, "launch-complete", "已请求启动");
    emit_progress(*window, "tools-switch", "");
    emit_progress(*window, "download", "正在下载", ByteCounters{0, 0});
    emit_progress(*window, "download", "正在下载", ByteCounters{0, 0});
    emit_progress(*window, "download", "正在下载 Git", ByteCounters{512, 1024});
  });

  const auto events = layer.host().events();
  ASSERT_EQ(events.size(), 6u);
  for (const auto& event : events) EXPECT_EQ(event.event, "companion-progress");
  // Payloads are compared as exact text with keys in alphabetical order. `completed` and `total`
  // appear only when counters are passed, and then even if both are 0; an empty message is still
  // sent.
  EXPECT_EQ(events[0].payload, R"({"message":"正在检查并部署环境","phase":"inspect"})");
  EXPECT_EQ(events[1].payload, R"({"message":"已请求启动","phase":"launch-complete"})");
  EXPECT_EQ(events[2].payload, R"({"message":"","phase":"tools-switch"})");
  EXPECT_EQ(events[3].payload, R"({"completed":0,"message":"正在下载","phase":"download","total":0})");
  EXPECT_EQ(events[4].payload, events[3].payload);
  EXPECT_EQ(events[5].payload, R"({"completed":512,"message":"正在下载 Git","phase":"download","total":1024})");

  const auto records = layer.records();
  std::vector<std::string> lines;
  for (const auto& record : records) {
    EXPECT_EQ(record.operation_id, operation_id);
    EXPECT_EQ(record.operation, "companion_prepare_environment");
    std::string line = record.stage + " " + record.outcome;
    // Reads `total` whenever `completed` is set, relying on the two being logged together.
    if (record.completed) line += " " + std::to_string(*record.completed) + "/" + std::to_string(*record.total);
    lines.push_back(line);
  }
  // The repeated counted report sends its event again; its record is thinned by the log.
  EXPECT_THAT(lines, testing::ElementsAre("environment_inspection started", "launch_accepted accepted",
                                          "workflow_progress started", "download progress 0/0",
                                          "download progress 512/1024"));
  // Messages are for the page, not for the log.
  EXPECT_EQ(read_file(layer.log_file()).find("正在"), std::string::npos);
}

TEST(EmitProgress, AnEventThatCannotBeSentChangesNothingForTheCaller) {
  CommandLayer layer;
  const auto window = layer.loop().handle().get_window("main");
  ASSERT_TRUE(window.has_value());
  // The window now refuses what is sent to it, and `emit_progress` must return normally all the
  // same.
  layer.host().fail_window_requests(true);
  emit_progress(*window, "verify", "正在校验");
  EXPECT_TRUE(layer.host().events().empty());
  // The attempt is listed although no event arrived, so the send was tried and not skipped.
  EXPECT_THAT(layer.host().actions(), testing::ElementsAre("emit:companion-progress"));
  // No scope is open in this test, so the record goes under the operation `process`. It is written
  // even though the event fails.
  EXPECT_THAT(lines_of(layer.records(), "verification"), testing::ElementsAre("process verification started"));
}

}  // namespace
