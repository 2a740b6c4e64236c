// The orderly shutdown under the test host: closing `main` is always prevented, an
// exit is deferred while a command holds the gate, and otherwise approved after
// the authorization session has been ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include "command_test_support.hpp"
#include "worker_stand_in.hpp"

namespace {

using namespace tv::test;
using testing::ElementsAre;

// The answer of a gated command that was still waiting for the gate when the exit was approved.
const std::string exiting = "rejected: 助手正在退出，已停止接受新操作";
// The preparation and the import, run without an authorization session, end with this.
const std::string unavailable = "rejected: 安装授权已失效或尚未完成，请重新点击开始安装并授权";
// Compared with the event's payload as one string, so the order of the keys and the spacing count
// as well as the text.
const std::string notice = R"({"message":"当前操作仍在进行，完成后即可关闭助手。","phase":"close-deferred"})";

// Keeps the order of the records and drops every other stage, so a test can compare the whole
// course of a shutdown as one list. A record of operation `process`, stage `shutdown` and outcome
// `approved` becomes "process shutdown approved".
std::vector<std::string> shutdown_lines(const std::vector<tv::diagnostics::Event>& records) {
  std::vector<std::string> lines;
  for (const auto& record : records)
    if (record.stage == "shutdown" || record.stage == "application_exit")
      lines.push_back(record.operation + " " + record.stage + " " + record.outcome);
  return lines;
}

// The slot's lock is given back on return. A test calls this before it requests the close, so that
// the shutdown finds the worker in the slot and can get the lock itself.
void put_session(CommandLayer& layer, tv::installation::ElevatedWorker worker) {
  auto slot = layer.runtime().installation_session.lock();
  slot->emplace(std::move(worker));
}

TEST(Shutdown, ClosingMainWithNothingRunningExitsWithCodeZero) {
  CommandLayer layer;
  layer.host().request_close();
  EXPECT_EQ(layer.loop().wait_exit(), 0);
  // The window was never closed on its own.
  for (const auto& action : layer.host().actions()) EXPECT_NE(action, "close:main");
  // The flag stays set after the loop has ended, so it can still be read here.
  EXPECT_TRUE(layer.runtime().exiting.load());
  EXPECT_THAT(shutdown_lines(layer.records()),
              ElementsAre("process shutdown requested", "process shutdown approved",
                          "process application_exit completed"));
}

TEST(Shutdown, ClosingWhileACommandWorksIsDeferredWithTheNotice) {
  CommandLayer layer;
  WorkPoint work;
  // Held before the command is delivered: set later, the command could run past the work point and
  // be over before the close arrives. `wait_reached(1)` then proves that it is in the middle of
  // its work.
  work.hold(true);
  auto running = layer.host().invoke("companion_prepare_environment");
  ASSERT_TRUE(work.wait_reached(1));

  layer.host().request_close();
  const auto event = layer.host().wait_for_event("companion-progress");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->payload, notice);
  // The list is exact and ordered: the window is shown and focused before the page gets the
  // notice, and no close of the window is among the actions.
  EXPECT_THAT(layer.host().actions(), ElementsAre("show:main", "focus:main", "emit:companion-progress"));
  EXPECT_FALSE(layer.loop().wait_exit(200ms).has_value());
  EXPECT_FALSE(layer.runtime().exiting.load());

  // The command is not disturbed and its answer still reaches the page.
  work.release_all();
  EXPECT_EQ(outcome_text(running->wait()), unavailable);
  // Sent only after the command has answered, so this second close finds nothing running. Hence
  // the records below show one request that was deferred and a second one that was approved.
  layer.host().request_close();
  EXPECT_EQ(layer.loop().wait_exit(), 0);
  EXPECT_THAT(shutdown_lines(layer.wait_count("application_exit", "completed", 1)),
              ElementsAre("process shutdown requested", "process shutdown deferred_busy", "process shutdown requested",
                          "process shutdown approved", "process application_exit completed"));
  // The notice is an event, not a record.
  EXPECT_TRUE(lines_of(layer.records(), "workflow_progress").empty());
}

TEST(Shutdown, AWindowThatCannotComeForwardStillDefers) {
  CommandLayer layer;
  WorkPoint work;
  work.hold(true);
  auto running = layer.host().invoke("companion_import_installer");
  ASSERT_TRUE(work.wait_reached(1));
  layer.host().fail_window_requests(true);
  layer.host().request_close();
  // The checks below also hold before the shell has looked at the close at all. Waiting for the
  // deferral's record first makes them say something: no event reached the page, and the loop
  // still runs although show, focus and emit all failed.
  layer.wait_count("shutdown", "deferred_busy", 1);
  EXPECT_TRUE(layer.host().events().empty());
  EXPECT_FALSE(layer.loop().wait_exit(100ms).has_value());
  work.release_all();
  EXPECT_EQ(outcome_text(running->wait()), unavailable);
}

TEST(Shutdown, AnExitRequestFromElsewhereIsHandledLikeAClose) {
  CommandLayer layer;
  layer.host().request_exit();
  EXPECT_EQ(layer.loop().wait_exit(), 0);
  EXPECT_THAT(shutdown_lines(layer.records()),
              ElementsAre("process shutdown requested", "process shutdown approved",
                          "process application_exit completed"));
}

TEST(Shutdown, TwoClosesInQuickSuccessionExitOnce) {
  CommandLayer layer;
  layer.host().request_close();
  layer.host().request_close();
  EXPECT_EQ(layer.loop().wait_exit(), 0);
  // Each close ends in either `approved` or `deferred_busy`, and the loop may be over before both
  // are logged. The comparison adds 0 or 1 for each record, so the wait is done at the second such
  // outcome.
  const auto records = layer.wait_records([](const auto& seen) {
    int shutdown_ends = 0;
    for (const auto& record : seen)
      shutdown_ends += record.stage == "shutdown" && (record.outcome == "approved" || record.outcome == "deferred_busy");
    return shutdown_ends == 2;
  });
  // Counted line by line instead of compared as a list, because the records of the two closes may
  // interleave.
  auto lines = shutdown_lines(records);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "process shutdown requested"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "process shutdown approved"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "process shutdown deferred_busy"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "process application_exit completed"), 1);
}

// Calls the two handlers directly, without the host, so that each event object can be asked
// afterwards whether it was prevented. The label `Main` shows that the window's name is matched
// with regard to case.
TEST(Shutdown, OtherWindowsAndOtherEventsAreLeftAlone) {
  CommandLayer layer;
  const auto app = layer.loop().handle();
  tv::shell::WindowEvent other_close(tv::shell::WindowEventKind::close_requested);
  tv::shutdown::on_main_window_event(tv::shell::Window(app, "settings"), other_close);
  EXPECT_FALSE(other_close.close_prevented());
  tv::shell::WindowEvent destroyed(tv::shell::WindowEventKind::destroyed);
  tv::shutdown::on_main_window_event(tv::shell::Window(app, "main"), destroyed);
  EXPECT_FALSE(destroyed.close_prevented());
  tv::shell::WindowEvent main_close(tv::shell::WindowEventKind::close_requested);
  tv::shutdown::on_main_window_event(tv::shell::Window(app, "Main"), main_close);
  EXPECT_FALSE(main_close.close_prevented());
  // There is no event to wait for when nothing should happen, so a shutdown started by mistake
  // gets a moment to write its records.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shutdown_lines(layer.records()).empty());
  // Once the exit is approved, an exit request goes through untouched.
  layer.runtime().exiting.store(true);
  // Setting the flag by hand takes the place of a completed shutdown; with it set, the handler
  // must let the request pass or the loop could never end.
  tv::shell::RunEvent request(tv::shell::RunEventKind::exit_requested, 0);
  tv::shutdown::on_run_event(app, request);
  EXPECT_FALSE(request.exit_prevented());
}

// Milliseconds since the Unix epoch at which the process ended.
std::uint64_t exit_time_ms(HANDLE process) {
  // The exit time is defined only once the process has ended, so callers wait for that first.
  FILETIME created, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  // A FILETIME counts steps of 100 ns since 1601. Dividing by 10000 gives milliseconds, and the
  // subtraction moves the start to 1970: 116444736000000000 ticks become 11644473600000 ms and
  // then 0.
  const std::uint64_t ticks = (std::uint64_t(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
  return ticks / 10000 - 11644473600000ull;
}

TEST(Shutdown, TheWorkerIsStoppedBeforeTheExitIsApproved) {
  CommandLayer layer;
  auto worker = start_stand_in_worker("linger");
  put_session(layer, std::move(worker.session_part));
  layer.host().request_close();
  EXPECT_EQ(layer.loop().wait_exit(), 0);
  // It stayed, so it was terminated with exit code 1 after its wait...
  EXPECT_EQ(worker.exit_code(), 1u);
  // ...before `approved` was logged.
  const auto records = layer.wait_count("shutdown", "approved", 1);
  for (const auto& record : records)
    if (record.outcome == "approved") {
      // Allows 20 ms between the two clock readings: with `approved` logged at 1000, an exit at
      // 1015 passes and one at 1021 fails.
      EXPECT_LE(exit_time_ms(worker.observer.get()), record.timestamp_ms + 20);
    }
  // The shutdown also empties the slot, so no session is left that refers to the ended worker.
  EXPECT_FALSE(layer.runtime().installation_session.lock()->has_value());
}

TEST(Shutdown, AWorkerThatLeavesWhenItsPipeClosesEndsOnItsOwn) {
  CommandLayer layer;
  auto worker = start_stand_in_worker("pipe");
  put_session(layer, std::move(worker.session_part));
  layer.host().request_close();
  EXPECT_EQ(layer.loop().wait_exit(), 0);
  // Code 7 instead of the 1 seen after a termination shows that the worker returned by itself.
  EXPECT_EQ(worker.exit_code(), 7u);
}

// Waits until `count` callers wait for the lock.
template <class Lock>
void wait_for_waiters(Lock& lock, std::uint64_t count) {
  // Bounds the polling, so that a caller that never queues fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lock.waiting() != count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(lock.waiting(), count);
}

TEST(Shutdown, WhileTheExitIsUnderWayGatedCommandsGiveUpAndTheUngatedOnesRun) {
  CommandLayer layer;
  auto& runtime = layer.runtime();
  // The test holds the session slot: the shutdown task takes the gate and then
  // waits for the slot, as it waits while it stops a worker.
  std::optional<decltype(runtime.installation_session.lock())> slot;
  // Kept in an optional so that the test can give the lock back in the middle of its run with
  // `reset()`.
  slot.emplace(runtime.installation_session.lock());
  layer.host().request_close();
  // Each step waits until its caller is queued before the next one is sent, which fixes the order.
  // This first waiter is the shutdown task, which by then has the gate.
  wait_for_waiters(runtime.installation_session, 1);

  auto gated = layer.host().invoke("companion_import_installer");
  wait_for_waiters(runtime.operation_gate, 1);
  auto release = layer.host().invoke("companion_release_installation_authorization");
  wait_for_waiters(runtime.installation_session, 2);
  // The invalid route makes the command answer at once. That it answers at all, while both the
  // gate and the slot are taken, shows that it waits for neither.
  auto models = layer.host().invoke("companion_list_models", R"({"apiKey":"sk-x","route":"neither"})");
  EXPECT_EQ(outcome_text(models->wait()), "rejected: 线路选项无效");
  EXPECT_FALSE(gated->wait(100ms).has_value());
  // No time is needed here, since the wait for the gated command has just let 100 ms pass.
  EXPECT_FALSE(release->wait(0ms).has_value());

  // The slot goes to the shutdown task first and to the release command after it. The import gets
  // the gate only when the shutdown is through with it, and then finds the exit approved.
  slot.reset();
  EXPECT_EQ(outcome_text(gated->wait()), exiting);
  EXPECT_EQ(outcome_text(release->wait()), "answered: null");
  EXPECT_EQ(layer.loop().wait_exit(), 0);

  // Two commands fail here, the model list with its invalid route and the import, so both records
  // must be in before the order is compared.
  const auto records = layer.wait_count("command", "failed", 2);
  std::vector<std::string> order;
  for (const auto& record : records)
    if (record.operation == "companion_import_installer" || (record.stage == "shutdown" && record.outcome == "approved"))
      order.push_back(record.operation + " " + record.stage + " " + record.outcome);
  EXPECT_THAT(order, ElementsAre("companion_import_installer command started", "process shutdown approved",
                                 "companion_import_installer command failed"));
}

}  // namespace
