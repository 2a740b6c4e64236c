// Command dispatch and the command frame under the test host: names matched byte
// for byte, the framework's argument refusals, the operation scope and its
// records, the window-origin guard and the refusals of the commands
// whose work is not part of this version.
#include <windows.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_test_support.hpp"
#include "program_double.hpp"

namespace {

using namespace tv::test;
using testing::ElementsAre;

// Without an authorization session the preparation and the import go no further.
const std::string unavailable = "rejected: 安装授权已失效或尚未完成，请重新点击开始安装并授权";

// Ten near misses of real names: wrong case, a space on either side, one letter short or extra, a
// trailing newline, the UTF-8 bytes of a zero-width space, the empty name and the bare prefix.
// Trimming or case folding anywhere in the lookup would let one of them run.
TEST(CommandDispatch, UnknownNamesAreNotFoundAndLeaveNoRecord) {
  CommandLayer layer;
  for (const std::string name : {"companion_Inspect", "companion_inspect ", " companion_inspect", "companion_inspec",
                                 "companion_inspect_environmentx", "COMPANION_LAUNCH", "companion_list_models\n",
                                 "companion_launch\xE2\x80\x8B", "", "companion_"}) {
    SCOPED_TRACE(name);
    // The refusal repeats the name unchanged, so the newline and the zero-width space must also
    // survive the trip through the JSON string that `outcome_text` decodes.
    EXPECT_EQ(outcome_text(layer.host().invoke(name, "{}")->wait()), "rejected: Command " + name + " not found");
  }
  // A known name right after shows the log works: only its records are there.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_prepare_environment")->wait()), unavailable);
  // The matcher wants exactly these two lines, so a single record left by one of the ten names
  // before would fail it.
  EXPECT_THAT(lines_of(layer.records(), "command"),
              ElementsAre("companion_prepare_environment command started", "companion_prepare_environment command failed"));
}

// Keys are checked in a fixed order, `apiKey`, then `modelId` where the command has it, then
// `route`, and the first bad one is reported. With `apiKey` null and `route` 1, only `apiKey` is
// named.
TEST(CommandFrame, ArgumentRefusalsNameTheFirstBadArgumentAndLogNothing) {
  CommandLayer layer;
  struct Row {
    const char* command;
    const char* arguments;
    std::string expected;
  };
  // The `{}` is a slot for the key name, filled in by `refusal` below.
  const std::string list = "invalid args `{}` for command `companion_list_models`: ";
  const std::string connect = "invalid args `{}` for command `companion_connect_manual`: ";
  // `prefix` is taken by value because the slot is overwritten in place. With `list` and `route`
  // the text becomes "rejected: invalid args `route` for command `companion_list_models`: "
  // followed by the reason. A prefix without `{}` would make `replace` throw.
  auto refusal = [](std::string prefix, std::string_view key, std::string reason) {
    prefix.replace(prefix.find("{}"), 2, key);
    return "rejected: " + prefix + reason;
  };
  // Key names are matched with their case, so `apikey` and `ApiKey` count as missing. An array in
  // place of the object also reads as the first key missing, while a key that is present with the
  // wrong type gets a reason naming the type found.
  const Row rows[] = {
      {"companion_list_models", R"({"apiKey":"sk-x"})",
       refusal(list, "route", "command companion_list_models missing required key route")},
      {"companion_list_models", R"({})", refusal(list, "apiKey", "command companion_list_models missing required key apiKey")},
      {"companion_list_models", R"({"apiKey":null,"route":1})",
       refusal(list, "apiKey", "invalid type: null, expected a string")},
      {"companion_list_models", R"({"apikey":"sk-x","route":"auto"})",
       refusal(list, "apiKey", "command companion_list_models missing required key apiKey")},
      {"companion_list_models", R"([1,2])", refusal(list, "apiKey", "command companion_list_models missing required key apiKey")},
      {"companion_connect_manual", R"({"apiKey":"sk-x","modelId":5,"route":"auto"})",
       refusal(connect, "modelId", "invalid type: integer `5`, expected a string")},
      {"companion_connect_manual", R"({"modelId":"gpt"})",
       refusal(connect, "apiKey", "command companion_connect_manual missing required key apiKey")},
      {"companion_connect_manual", R"({"ApiKey":"sk-x","modelId":"gpt","route":"auto"})",
       refusal(connect, "apiKey", "command companion_connect_manual missing required key apiKey")},
      {"companion_connect_manual", R"({"apiKey":true,"modelId":"gpt","route":"auto"})",
       refusal(connect, "apiKey", "invalid type: boolean `true`, expected a string")},
      {"companion_connect_manual", R"({"apiKey":"sk-x","modelId":["gpt"],"route":"auto"})",
       refusal(connect, "modelId", "invalid type: sequence, expected a string")},
      {"companion_connect_manual", R"({"apiKey":"sk-x","modelId":"gpt","route":{}})",
       refusal(connect, "route", "invalid type: map, expected a string")},
      {"companion_connect_manual", R"({"apiKey":"sk-x","modelId":1.5,"route":null})",
       refusal(connect, "modelId", "invalid type: floating point `1.5`, expected a string")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.arguments);
    EXPECT_EQ(outcome_text(layer.host().invoke(row.command, row.arguments)->wait()), row.expected);
  }
  // No stage filter here: a call refused for its arguments must leave no record of any kind,
  // because it is turned away before its operation scope opens.
  EXPECT_TRUE(layer.records().empty());
}

TEST(CommandFrame, EveryCommandRunsInItsOwnScopeBetweenItsTwoRecords) {
  CommandLayer layer;
  // `expected` is only a prefix, since the JSON of a snapshot depends on the machine and the
  // connect refusal on which check stops it first. Its first word also decides, further down,
  // which closing record the command must have.
  struct Row {
    const char* command;
    const char* arguments;
    std::string expected;
  };
  ProgramDouble checks;  // the snapshot's scripts, each answered with a failure
  // Extra keys are ignored; an empty key passes the frame and reaches the body. The
  // diagnostics export, which writes and shows a file, has tests of its own.
  const Row rows[] = {
      {"companion_inspect", R"({"unrelated":1,"apiKey":5})", "answered: {"},
      {"companion_inspect_environment", "{}", "answered: {"},
      {"companion_list_models", R"({"apiKey":"","route":"auto","extra":[]})",
       "rejected: API Key 格式无效，请检查后重新填写"},
      {"companion_authorize_installation", "{}", "answered: null"},  // this process is elevated
      {"companion_release_installation_authorization", R"({"x":null})", "answered: null"},
      {"companion_prepare_environment", "{}", unavailable},
      {"companion_import_installer", "{}", unavailable},
      // The environment check comes first; the double answers the Codex lookup with a failure.
      {"companion_connect_manual", R"({"apiKey":"sk-frame-key-not-logged","modelId":"gpt-5","route":"auto","z":0})",
       "rejected: "},
      {"companion_launch", "{}", "rejected: 请先完成环境和连接配置"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // Each call is waited for before the next is made, which fixes the order of the records
    // compared below.
    const std::string outcome = outcome_text(layer.host().invoke(row.command, row.arguments)->wait());
    EXPECT_TRUE(outcome.starts_with(row.expected)) << outcome;
  }

  // Read once and without waiting, so the closing record of a call has to be in the log before its
  // answer is given.
  const auto records = layer.records();
  std::vector<std::string> expected_lines;
  std::set<std::string> operation_ids;
  for (const Row& row : rows) {
    const bool completed = row.expected.starts_with("answered");
    expected_lines.push_back(std::string(row.command) + " command started");
    expected_lines.push_back(std::string(row.command) + " command " + (completed ? "completed" : "failed"));
    // Pointers into `records` stay valid because that vector is const and outlives the loop.
    std::vector<const tv::diagnostics::Event*> own;
    // Bodies may log other stages under the same operation name; the stage filter keeps just the
    // pair written by the frame.
    for (const auto& record : records)
      if (record.operation == row.command && record.stage == "command") own.push_back(&record);
    // Must be an assertion that stops the test, because the lines below index both elements.
    ASSERT_EQ(own.size(), 2u) << row.command;
    EXPECT_EQ(own[0]->operation_id, own[1]->operation_id);
    EXPECT_EQ(own[0]->operation_id.size(), 43u);
    // The session id is optional. When it is absent the comparison is against an empty string,
    // which an id of 43 characters cannot equal.
    EXPECT_NE(own[0]->operation_id, own[0]->session_id.value_or(""));
    operation_ids.insert(own[0]->operation_id);
    if (!completed) {
      EXPECT_TRUE(own[1]->error_kind.has_value());
    }
    // Checked for successes and refusals alike: none of these outcomes comes from a failed system
    // call, so the closing record carries no system error code.
    EXPECT_FALSE(own[1]->os_error.has_value());
  }
  // One id per row in the set means that no two commands shared an operation id.
  EXPECT_EQ(operation_ids.size(), std::size(rows));
  // Two lines for each of the nine rows, in call order, 18 in all; an extra or misplaced frame
  // record breaks the equality.
  EXPECT_EQ(lines_of(records, "command"), expected_lines);
  // Neither the key nor the arguments reach the log.
  const std::string log = read_file(layer.log_file());
  // Both values were sent by the `companion_connect_manual` row, so that call is the one that
  // could have leaked them.
  EXPECT_EQ(log.find("sk-frame-key-not-logged"), std::string::npos);
  EXPECT_EQ(log.find("gpt-5"), std::string::npos);
}

TEST(CommandFrame, RepeatedCallsOfOneCommandGetFreshOperationIds) {
  CommandLayer layer;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(outcome_text(layer.host().invoke("companion_prepare_environment")->wait()), unavailable);
  // Records of all stages go into the set. Three ids from three calls therefore also means that
  // the records within one call share its id.
  std::set<std::string> ids;
  for (const auto& record : layer.records()) ids.insert(record.operation_id);
  EXPECT_EQ(ids.size(), 3u);
}

// Without an id there can be no operation scope, so the body does not run and nothing is logged,
// yet the page still gets a rejection. One gated and one ungated command show that the refusal
// comes before the gate matters.
TEST(CommandFrame, ACallIsAnsweredEvenWhenNoOperationIdCanBeMade) {
  CommandLayer layer;
  tv::app::test_seam::set_operation_id_fails(true);
  const std::string gated = outcome_text(layer.host().invoke("companion_prepare_environment")->wait());
  const std::string ungated = outcome_text(layer.host().invoke("companion_release_installation_authorization")->wait());
  // The switch belongs to the process and not to `layer`, so it has to be turned off by hand
  // before the last call of this test.
  tv::app::test_seam::set_operation_id_fails(false);
  EXPECT_EQ(gated, "rejected: 系统随机数生成失败，本次操作未执行，请重试");
  EXPECT_EQ(ungated, gated);
  EXPECT_TRUE(lines_of(layer.records(), "command").empty());
  // The next call gets its scope as usual.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_prepare_environment")->wait()), unavailable);
}

// The call has no thread to run on, so the refusal has to come without one. It also comes before
// the scope opens, hence no `command` records, unlike a queued call that loses its thread later.
TEST(CommandFrame, ACallWhoseThreadCannotStartIsRefusedAtOnce) {
  CommandLayer layer;
  tv::app::test_seam::set_call_thread_fails(true);
  const std::string refused = outcome_text(layer.host().invoke("companion_inspect")->wait());
  tv::app::test_seam::set_call_thread_fails(false);
  EXPECT_EQ(refused, "rejected: 系统资源不足，本次操作未执行，请重试");
  EXPECT_TRUE(lines_of(layer.records(), "command").empty());
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_prepare_environment")->wait()), unavailable);
}

// Many short calls in a row, each on a thread of its own that ends while the next
// is started: every one is answered, once.
TEST(CommandFrame, ManyShortCallsAreEachAnsweredOnce) {
  CommandLayer layer;
  std::vector<std::shared_ptr<CallRecord>> calls;
  // The missing `apiKey` ends each call at the argument check, which keeps the threads short-lived
  // and makes their ends overlap with the next starts.
  for (int i = 0; i < 400; ++i) calls.push_back(layer.host().invoke("companion_list_models", R"({"route":"auto"})"));
  for (const auto& call : calls) {
    // `rfind` with position 0 tests only the start of the text, so it works as a prefix check; "no
    // answer" from a timeout fails it.
    EXPECT_EQ(outcome_text(call->wait()).rfind("rejected: ", 0), 0u);
    EXPECT_EQ(call->answers(), 1);
  }
}

TEST(CommandFrame, ForeignWindowsAreRefusedWithoutWaitingForTheGate) {
  // The page is served on port 51234 of the loopback host.
  CommandLayer layer({"http", "velowyn.localhost", 51234});
  // Declared after `layer` so that it is destroyed first. If an assertion ends the test early, its
  // destructor lets the held bodies go before the command layer is torn down.
  WorkPoint work;
  work.hold(true);
  const std::string own_page = "http://velowyn.localhost:51234/companion.html";
  auto running = layer.host().invoke("companion_prepare_environment", "{}", "main", own_page);
  // The foreign calls below prove something only if the gate is already taken, and reaching the
  // work point shows that it is.
  ASSERT_TRUE(work.wait_reached(1));

  const std::string foreign = "rejected: 此操作只能在助手主窗口进行";
  struct Row {
    const char* command;
    std::string label;
    std::optional<std::string> url;
    std::string expected;
  };
  const Row rows[] = {
      {"companion_inspect", "main", "http://velowyn.localhost:5173/companion.html", foreign},
      {"companion_inspect_environment", "main", "http://localhost:5173/", foreign},
      {"companion_launch", "main", "http://velowyn.localhost/companion.html", foreign},
      {"companion_diagnostics", "settings", own_page, foreign},
      {"companion_authorize_installation", "main", "about:blank", foreign},
      {"companion_release_installation_authorization", "other", own_page, foreign},
      {"companion_list_models", "main", "http://127.0.0.1:51234/companion.html", foreign},
      {"companion_connect_manual", "main", std::nullopt, "rejected: 无法确认窗口来源"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // Complete arguments for either command, so that the argument check cannot answer before the
    // origin guard does. The other commands ignore the extra keys.
    const char* arguments = std::string_view(row.command) == "companion_list_models"
                                ? R"({"apiKey":"sk-x","route":"auto"})"
                                : R"({"apiKey":"sk-x","modelId":"m","route":"auto"})";
    // Answered while the gate is still held by the running command.
    EXPECT_EQ(outcome_text(layer.host().invoke(row.command, arguments, row.label, row.url)->wait()), row.expected);
  }
  // Only the first command ever reached its work, and the next check shows that no refused call
  // left a place in the queue.
  EXPECT_EQ(work.reached().size(), 1u);
  EXPECT_EQ(layer.runtime().operation_gate.waiting(), 0u);
  // The right window on the right page passes the guard (and then waits for the gate).
  auto queued = layer.host().invoke("companion_import_installer", "{}", "main", "http://VELOWYN.localhost:51234/x");
  // Eight refused calls, the running one and the queued one make ten `started` records. The queued
  // URL has its host in capitals and another path, so host case and path play no part in the
  // guard.
  layer.wait_count("command", "started", std::size(rows) + 2);
  work.release_all();
  EXPECT_EQ(outcome_text(running->wait()), unavailable);
  EXPECT_EQ(outcome_text(queued->wait()), unavailable);

  for (const Row& row : rows) {
    // No stage filter: a refused call leaves its two frame records and nothing else, so no part of
    // its body has run. Each command appears in one row only, and none of them is also the running
    // or the queued command.
    std::vector<std::string> own;
    for (const auto& record : layer.records())
      if (record.operation == row.command) own.push_back(record.stage + " " + record.outcome);
    EXPECT_THAT(own, ElementsAre("command started", "command failed")) << row.command;
  }
}

// The `started` record is written before the gate is asked for. That is why two calls of one
// command can both show as started while only one works.
TEST(OperationGate, TwoInspectionsStartTogetherAndWorkOneAfterTheOther) {
  CommandLayer layer;
  ProgramDouble checks;
  WorkPoint work;
  work.hold(true);
  auto first = layer.host().invoke("companion_inspect");
  auto second = layer.host().invoke("companion_inspect");
  // Both have logged `started` while one of them works and the other waits.
  ASSERT_TRUE(work.wait_reached(1));
  const auto both_started = layer.wait_count("command", "started", 2);
  EXPECT_EQ(lines_of(both_started, "command").size(), 2u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (layer.runtime().operation_gate.waiting() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(layer.runtime().operation_gate.waiting(), 1u);
  // Gives a second body that got past the gate time to show up at the work point; without the
  // pause the next check could pass too early.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(work.reached().size(), 1u);

  // The index counts arrivals at the work point, not invocations, so it does not matter which of
  // the two calls got the gate first.
  work.release(0);
  ASSERT_TRUE(work.wait_reached(2));
  work.release(1);
  EXPECT_TRUE(outcome_text(first->wait()).starts_with("answered: {"));
  EXPECT_TRUE(outcome_text(second->wait()).starts_with("answered: {"));

  // The closing records are waited for, and the same snapshot then serves both the id check and
  // the order check.
  const auto records = layer.wait_count("command", "completed", 2);
  std::vector<std::string> ids;
  for (const auto& record : records)
    if (record.stage == "command" && record.outcome == "started") ids.push_back(record.operation_id);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  // The two `started` records come before either closing record.
  EXPECT_THAT(lines_of(records, "command"),
              ElementsAre("companion_inspect command started", "companion_inspect command started",
                          "companion_inspect command completed", "companion_inspect command completed"));
}

TEST(OperationGate, GatedCommandsWorkInTheOrderTheyAskedForTheGate) {
  CommandLayer layer;
  ProgramDouble checks;
  WorkPoint work;
  work.hold(true);
  auto first = layer.host().invoke("companion_prepare_environment");
  ASSERT_TRUE(work.wait_reached(1));
  std::vector<std::shared_ptr<CallRecord>> calls;
  const std::vector<std::string> queued_order = {"companion_launch", "companion_import_installer", "companion_inspect",
                                                 "companion_authorize_installation"};
  // Calls start on threads of their own, so invoking them in order does not by itself queue them
  // in order. Each must be seen waiting before the next is made; the running command is not
  // counted, hence `i + 1`.
  for (std::size_t i = 0; i < queued_order.size(); ++i) {
    calls.push_back(layer.host().invoke(queued_order[i]));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (layer.runtime().operation_gate.waiting() != i + 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(layer.runtime().operation_gate.waiting(), i + 1);
  }
  // Commands that take no gate run meanwhile.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_release_installation_authorization")->wait()),
            "answered: null");
  work.release_all();
  // The commands end in different ways, so here it only matters that each is answered; the order
  // is checked on the work point below.
  for (auto& call : calls) EXPECT_NE(outcome_text(call->wait()), "no answer");
  EXPECT_EQ(outcome_text(first->wait()), unavailable);
  EXPECT_THAT(work.reached(), ElementsAre("companion_prepare_environment", "companion_launch", "companion_import_installer",
                                          "companion_inspect", "companion_authorize_installation"));
}

// The threads of this process now.
std::size_t process_threads() {
  // A thread snapshot covers the whole system whatever process id is passed, which is why the loop
  // below compares the owner of each entry.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // Zero stands for failure, as a running process has at least one thread; the caller asserts that
  // its baseline is above zero.
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  // `Thread32First` fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  // The comparison adds 1 for a thread of this process and 0 for the others.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

// Waits until `done` holds; false when it still does not after the state-wait limit.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + state_wait_limit;
  // The condition is tested before the deadline, so it is evaluated at least once and a late
  // success still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gated calls that each fail fast once they work; `connect` refuses its empty key.
const std::vector<std::string> quick_gated = {"companion_import_installer", "companion_connect_manual",
                                              "companion_prepare_environment"};
std::string arguments_of(const std::string& command) {
  // The empty key has to be present: a missing one would be refused by the argument check and the
  // call would never reach the gate.
  return command == "companion_connect_manual" ? R"({"apiKey":"","modelId":"m","route":"auto"})" : "{}";
}

TEST(OperationGate, CallsQueuedBehindARunningOneHoldNoThreadAndWorkInTheirOrder) {
  CommandLayer layer;
  WorkPoint work;
  work.hold(true);
  auto running = layer.host().invoke("companion_prepare_environment");
  ASSERT_TRUE(work.wait_reached(1));
  // Taken while the running command is held, so its thread is part of the baseline.
  const std::size_t before = process_threads();
  ASSERT_GT(before, 0u);

  constexpr std::size_t queued = 48;
  std::vector<std::string> order = {"companion_prepare_environment"};
  std::vector<std::shared_ptr<CallRecord>> calls;
  for (std::size_t i = 0; i < queued; ++i) {
    // Cycles through the three commands, 16 calls of each, so that neighbours in the queue differ
    // and a swap would show in `order`.
    const std::string& command = quick_gated[i % quick_gated.size()];
    calls.push_back(layer.host().invoke(command, arguments_of(command)));
    order.push_back(command);
    // Each has its place in the queue before the next one asks.
    ASSERT_TRUE(wait_until([&] { return layer.runtime().operation_gate.waiting() == i + 1; })) << i;
  }
  // The queue holds places, not threads: once each call's thread has let go, the
  // process has the threads it had before the queue formed, give or take a few.
  constexpr std::size_t slack = 4;
  // With a thread kept for each of the 48 places the count would be far above the baseline plus 4.
  // It is polled because a call's thread may still be finishing just after its place appears in
  // the queue.
  EXPECT_TRUE(wait_until([&] { return process_threads() <= before + slack; }))
      << process_threads() << " threads, " << before << " before the queue";

  work.release_all();
  EXPECT_EQ(outcome_text(running->wait()), unavailable);
  for (const auto& call : calls) EXPECT_NE(outcome_text(call->wait()), "no answer");
  EXPECT_EQ(work.reached(), order);
  EXPECT_EQ(layer.runtime().operation_gate.waiting(), 0u);
  // The 48 queued calls and the running one all fail, which gives 49 `failed` records and 98 frame
  // lines.
  const auto records = layer.wait_count("command", "failed", queued + 1);
  EXPECT_EQ(lines_of(records, "command").size(), 2 * (queued + 1));
}

TEST(OperationGate, AQueuedCallWithoutAThreadWhenItsTurnComesIsRefusedAndTheGateGoesOn) {
  CommandLayer layer;
  WorkPoint work;
  work.hold(true);
  auto running = layer.host().invoke("companion_prepare_environment");
  ASSERT_TRUE(work.wait_reached(1));
  std::vector<std::shared_ptr<CallRecord>> queued;
  for (std::size_t i = 0; i < 2; ++i) {
    queued.push_back(layer.host().invoke("companion_import_installer"));
    ASSERT_TRUE(wait_until([&] { return layer.runtime().operation_gate.waiting() == i + 1; }));
  }
  // Switched on only after both calls have queued, as they needed threads to get there, and before
  // the release, because their turn comes as soon as the running command gives the gate back.
  tv::app::test_seam::set_call_thread_fails(true);
  work.release_all();
  // Both answers are collected before the switch is turned off; otherwise a queued call might
  // still get its thread and run.
  const std::string first = outcome_text(queued[0]->wait());
  const std::string second = outcome_text(queued[1]->wait());
  tv::app::test_seam::set_call_thread_fails(false);
  EXPECT_EQ(outcome_text(running->wait()), unavailable);
  EXPECT_EQ(first, "rejected: 系统资源不足，本次操作未执行，请重试");
  EXPECT_EQ(second, first);
  // The refused calls never reached their work, even though the gate had come to them.
  EXPECT_EQ(work.reached().size(), 1u);
  // Both logged their start and their failure, on the thread that gave the gate
  // back, before that command's own closing record; the gate is free for the next call.
  const auto records = layer.wait_count("command", "failed", 3);
  EXPECT_THAT(lines_of(records, "command"),
              ElementsAre("companion_prepare_environment command started", "companion_import_installer command started",
                          "companion_import_installer command started", "companion_import_installer command failed",
                          "companion_import_installer command failed", "companion_prepare_environment command failed"));
  // Would not be answered if a refused call had kept the gate.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_import_installer")->wait()), unavailable);
}

TEST(OperationGate, ACallWithNoMemoryForItsPlaceInTheQueueIsRefusedAndTheGateGoesOn) {
  CommandLayer layer;
  WorkPoint work;
  work.hold(true);
  auto running = layer.host().invoke("companion_prepare_environment");
  ASSERT_TRUE(work.wait_reached(1));
  // The gate is held at this point, so the next gated call has to ask for a place in the queue,
  // which is the step made to fail.
  tv::app::test_seam::set_gate_queue_fails(true);
  const std::string refused = outcome_text(layer.host().invoke("companion_import_installer")->wait());
  tv::app::test_seam::set_gate_queue_fails(false);
  EXPECT_EQ(refused, "rejected: 系统资源不足，本次操作未执行，请重试");
  // The failed attempt must not leave a half-made place behind, or the gate could later be handed
  // to a call that was already answered.
  EXPECT_EQ(layer.runtime().operation_gate.waiting(), 0u);
  work.release_all();
  EXPECT_EQ(outcome_text(running->wait()), unavailable);
  EXPECT_EQ(work.reached().size(), 1u);
  const auto records = layer.wait_count("command", "failed", 2);
  // The refused call has a scope and so logs both records. Its failure comes before the closing
  // record of the running command, which is still held when the refusal is given.
  EXPECT_THAT(lines_of(records, "command"),
              ElementsAre("companion_prepare_environment command started", "companion_import_installer command started",
                          "companion_import_installer command failed", "companion_prepare_environment command failed"));
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_import_installer")->wait()), unavailable);
}

TEST(CommandFrame, AnyArgumentObjectGetsARefusalOrTheBodysOwnAnswer) {
  CommandLayer layer;
  // A key of 1,048,576 characters, sent to both commands that take one.
  const std::string huge(1 << 20, 'k');
  const std::string huge_arguments = R"({"apiKey":")" + huge + R"(","modelId":"m","route":"auto"})";
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_connect_manual", huge_arguments)->wait()),
            "rejected: API Key 格式无效，请检查后重新填写");
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", R"({"apiKey":")" + huge + R"(","route":"auto"})")->wait()),
            "rejected: API Key 格式无效，请检查后重新填写");
  // A control character in the key, and a route outside the three words.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", R"({"apiKey":"sk\u0000x","route":"auto"})")->wait()),
            "rejected: API Key 格式无效，请检查后重新填写");
  // Routes are matched with their case: `auto` is accepted elsewhere in these tests and `Auto` is
  // not.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", R"({"apiKey":"sk-x","route":"Auto"})")->wait()),
            "rejected: 线路选项无效");
  // Bytes that are not UTF-8 do not make a JSON object: the key counts as missing.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_list_models", "{\"apiKey\":\"\xFF\xFE\",\"route\":\"auto\"}")->wait()),
            "rejected: invalid args `apiKey` for command `companion_list_models`: command companion_list_models "
            "missing required key apiKey");
  // A deeply nested value under a key nobody reads is ignored.
  const std::string nested = R"({"deep":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  // Needed only from here on, since the calls above are refused before a program would be run,
  // while the inspection runs its scripts.
  ProgramDouble checks;
  EXPECT_TRUE(outcome_text(layer.host().invoke("companion_inspect", nested)->wait()).starts_with("answered: {"));
  const std::string log = read_file(layer.log_file());
  // Four letters of the repeated key are enough to reveal even a shortened copy of it in the log.
  EXPECT_EQ(log.find("kkkk"), std::string::npos);
  EXPECT_EQ(log.find("deep"), std::string::npos);
}

}  // namespace
