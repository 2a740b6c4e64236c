// The shell's core through the test host: managed state, command calls answered
// exactly once, events to the page, window and run events with prevention,
// bringing a window forward, and exit with a code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "diagnostics/joined_threads.hpp"
#include "shell/application.hpp"
#include "shell/arguments.hpp"
#include "shell_test_host.hpp"

namespace {

using namespace std::chrono_literals;
using tv::shell::AppHandle;
using tv::shell::Builder;
using tv::shell::PendingCall;
using tv::shell::RunEvent;
using tv::shell::RunEventKind;
using tv::shell::Window;
using tv::shell::WindowEvent;
using tv::shell::WindowEventKind;
using tv::test::ShellLoop;
using tv::test::ShellTestHost;

// Drives the shell's core without a real window, through a test host that plays the page and
// records what reaches it. `ShellLoop` runs the application built from a `Builder` on another
// thread, and the tests call, close and exit from their own. Handlers therefore run beside the
// test body, and what the two share is atomic, locked, handed over by a promise or read after the
// loop has ended. The cases follow a run from managed state and command calls through events and
// windows to exit, and finish with a host that cannot start.
struct Counter {
  int value = 0;
};
struct Flag {
  bool value = false;
};

// A rejection reaches the page as JSON, so the expected text needs its quotes and escapes too.
std::string rejection(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

TEST(ShellState, HoldsOneValuePerTypeForTheLifeOfTheApplication) {
  Builder builder;
  EXPECT_TRUE(builder.manage(std::make_shared<Counter>(Counter{7})));
  // The second Counter is turned away and the first stays: the value read below is 7, not 8.
  EXPECT_FALSE(builder.manage(std::make_shared<Counter>(Counter{8})));
  EXPECT_TRUE(builder.manage(std::make_shared<Flag>(Flag{true})));
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);

  const AppHandle app = loop.handle();
  ASSERT_NE(app.try_state<Counter>(), nullptr);
  EXPECT_EQ(app.try_state<Counter>()->value, 7);
  EXPECT_TRUE(app.try_state<Flag>()->value);
  // A type that was never managed gives a null pointer, not an exception.
  EXPECT_EQ(app.try_state<std::string>(), nullptr);
  // Every handle sees the same value.
  app.try_state<Counter>()->value = 9;
  EXPECT_EQ(loop.handle().try_state<Counter>()->value, 9);
}

TEST(ShellCalls, ReachTheHandlerOnTheLoopAndAreAnsweredExactlyOnce) {
  // Carries the call from the loop's thread to the test. Waiting on its future also makes the
  // write to `handler_thread` visible before the test reads it.
  std::promise<PendingCall> taken;
  std::thread::id handler_thread;
  Builder builder;
  builder.on_command([&](PendingCall& call) {
    handler_thread = std::this_thread::get_id();
    if (call.command() != "companion_inspect") return false;
    // Moving the call out and returning true means that the handler has taken it and the answer
    // may come later, from any thread.
    taken.set_value(std::move(call));
    return true;
  });
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);

  auto record = host->invoke("companion_inspect", R"({"apiKey":"k","extra":[1]})", "main",
                             "http://velowyn.localhost/companion.html");
  PendingCall call = taken.get_future().get();
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(call.command(), "companion_inspect");
  EXPECT_EQ(call.arguments().at("apiKey"), "k");
  EXPECT_EQ(call.window_label(), "main");
  EXPECT_EQ(call.url(), "http://velowyn.localhost/companion.html");
  EXPECT_EQ(call.window().label(), "main");
  EXPECT_TRUE(call.app_handle().valid());

  // Answered from another thread; the second answer changes nothing.
  std::thread([&] { EXPECT_TRUE(call.resolve(R"({"platform":"windows"})")); }).join();
  // Once answered, a call refuses both kinds of answer and says so by returning false; the page
  // keeps the first one.
  EXPECT_FALSE(call.reject("later"));
  EXPECT_FALSE(call.resolve("null"));
  const auto answer = record->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, R"({"platform":"windows"})");
  EXPECT_EQ(record->answers(), 1);
}

TEST(ShellCalls, RefusedDroppedAndRejectedCallsStillSettleThePage) {
  // Counted on the loop's thread and read by the test, hence atomic.
  std::atomic<int> handled{0};
  // Joined when the test ends, after the loop.
  tv::diagnostics::JoinedThreads answering;
  Builder builder;
  builder.on_command([&](PendingCall& call) {
    ++handled;
    if (call.command() == "companion_drop") {
      // The local object dies when the handler returns. Since the handler claimed the call, the
      // page would wait forever if destroying it did not send a rejection.
      PendingCall dropped = std::move(call);  // taken, then let go unanswered
      return true;
    }
    if (call.command().starts_with("companion_replace")) {
      // Assigning over an unanswered call must settle the old one first, and under its own name:
      // the page expects `companion_replace`, not `companion_other`.
      call = PendingCall("companion_other", "{}", "main", std::nullopt, {});  // replaced unanswered
      return true;
    }
    if (call.command() == "companion_fail") {
      // The call moves into shared ownership so that it outlives this handler and can be answered
      // on another thread.
      auto taken = std::make_shared<PendingCall>(std::move(call));
      EXPECT_TRUE(answering.start([taken] { taken->reject("助手正在退出，已停止接受新操作"); }));
      return true;
    }
    return false;
  });
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);

  struct Case {
    std::string command;
    std::string expected;
  };
  // Names are matched exactly. The second one ends in a space, which the message repeats, so two
  // spaces stand before "not found".
  const Case cases[] = {
      {"companion_unknown", rejection("Command companion_unknown not found")},
      {"companion_inspect ", rejection("Command companion_inspect  not found")},
      {"companion_drop", rejection("Command companion_drop ended without an answer")},
      {"companion_fail", rejection("助手正在退出，已停止接受新操作")},
      {"companion_replace", rejection("Command companion_replace ended without an answer")},
      // A name that is not UTF-8 (the page's "/invoke/%FF") is answered with U+FFFD in its place.
      {"companion_replace\xFF", rejection("Command companion_replace\uFFFD ended without an answer")},
      {"companion_unknown\xFF", rejection("Command companion_unknown\uFFFD not found")},
  };
  for (const auto& c : cases) {
    auto record = host->invoke(c.command);
    const auto answer = record->wait();
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->json, c.expected) << c.command;
    EXPECT_EQ(record->answers(), 1) << c.command;
  }
  // One run of the handler for each of the seven rows, including those it did not recognize.
  EXPECT_EQ(handled.load(), 7);
}

TEST(ShellCalls, WithoutACommandHandlerEveryCallIsNotFound) {
  Builder builder;
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);
  // With no handler registered the call must still be answered, or `wait` would get nothing.
  const auto answer = host->invoke("companion_launch")->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, rejection("Command companion_launch not found"));
}

TEST(ShellArguments, StringArgumentsAreReadByExactKeyWithTheShellsRefusals) {
  struct Case {
    std::string arguments;
    std::string key;
    std::optional<std::string> value;
    std::string refusal;
  };
  const std::string prefix = "invalid args `apiKey` for command `companion_list_models`: ";
  // Values come back untouched: spaces around a key are kept and an empty string is a value.
  // `apikey` counts as missing because the case differs, while null counts as present but of the
  // wrong type.
  const Case cases[] = {
      {R"({"apiKey":" sk-1 ","route":"auto"})", "apiKey", " sk-1 ", ""},
      {R"({"apiKey":""})", "apiKey", "", ""},
      {R"({"route":"auto"})", "apiKey", std::nullopt,
       prefix + "command companion_list_models missing required key apiKey"},
      {R"({"apikey":"x"})", "apiKey", std::nullopt, prefix + "command companion_list_models missing required key apiKey"},
      {R"({"apiKey":null})", "apiKey", std::nullopt, prefix + "invalid type: null, expected a string"},
      {R"({"apiKey":5})", "apiKey", std::nullopt, prefix + "invalid type: integer `5`, expected a string"},
      {R"({"apiKey":1.5})", "apiKey", std::nullopt, prefix + "invalid type: floating point `1.5`, expected a string"},
      {R"({"apiKey":true})", "apiKey", std::nullopt, prefix + "invalid type: boolean `true`, expected a string"},
      {R"({"apiKey":["a"]})", "apiKey", std::nullopt, prefix + "invalid type: sequence, expected a string"},
      {R"({"apiKey":{"a":1}})", "apiKey", std::nullopt, prefix + "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    PendingCall call("companion_list_models", c.arguments, "main", std::nullopt, [](tv::shell::CallAnswer) {});
    const auto value = tv::shell::string_argument(call, c.key);
    if (c.value) {
      ASSERT_TRUE(value) << c.arguments;
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value) << c.arguments;
      EXPECT_EQ(value.error(), c.refusal);
    }
    // Settles the call by hand, so that it does not end unanswered when the loop goes on to the
    // next row.
    call.resolve("null");
  }
}

TEST(ShellEvents, ReachThePageFromAnyThreadUntilTheLoopEnds) {
  Builder builder;
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);
  const AppHandle app = loop.handle();
  std::thread([&] {
    const auto window = app.get_window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->emit("companion-progress", R"({"message":"正在检查","phase":"inspect"})"));
  }).join();
  const auto event = host->wait_for_event("companion-progress");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, R"({"message":"正在检查","phase":"inspect"})");

  // While the host refuses, `emit` must report false instead of pretending that the page was
  // reached.
  host->fail_window_requests(true);
  EXPECT_FALSE(app.emit("companion-progress", "{}"));
  host->fail_window_requests(false);
  app.exit(0);
  // The loop must have ended before the next check, since `exit` is only a request and an event
  // sent too early might still be delivered.
  ASSERT_EQ(loop.wait_exit(), 0);
  EXPECT_FALSE(app.emit("companion-progress", "{}"));  // the host has stopped
  // Neither of the two failed sends may leave a trace, so only the first event is on record.
  EXPECT_EQ(host->events().size(), 1u);
}

TEST(ShellWindows, APreventedCloseKeepsTheWindowAndAnAllowedOneEndsTheRun) {
  // The test flips this while the loop is running and the handler reads it on the loop's thread.
  std::atomic<bool> prevent{true};
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  Builder builder;
  builder.on_window_event([&](const Window& window, WindowEvent& event) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(window.label() + (event.kind() == WindowEventKind::close_requested ? ":close" : ":destroyed"));
    if (event.kind() == WindowEventKind::close_requested && prevent) event.prevent_close();
  });
  std::vector<std::optional<int>> exit_requests;
  auto host = std::make_shared<ShellTestHost>();
  // Only requests are collected here; the test reads the vector after the loop has ended, so it
  // needs no lock.
  ShellLoop loop(builder, host, [&](const AppHandle&, RunEvent& event) {
    if (event.kind() == RunEventKind::exit_requested) exit_requests.push_back(event.code());
  });

  host->request_close("main");
  host->request_close("other");  // no such window: nothing happens
  // A short wait without an exit shows that the prevented close did not end the run.
  EXPECT_FALSE(loop.wait_exit(300ms));
  EXPECT_TRUE(loop.handle().get_window("main"));
  // Showing the window proves that it is still usable, and it leaves the "show:main" entry checked
  // further down.
  EXPECT_TRUE(loop.handle().get_window("main")->show());

  prevent = false;
  host->request_close("main");
  ASSERT_EQ(loop.wait_exit(), 0);
  EXPECT_FALSE(loop.handle().get_window("main"));
  // One close for each request to `main` and a single destruction; the request to the unknown
  // window never reached the handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"main:close", "main:close", "main:destroyed"}));
  // Two closes were asked for but the host closed once: a prevented request stops before it gets
  // there.
  EXPECT_EQ(host->actions(), (std::vector<std::string>{"show:main", "close:main"}));
  // The last window gone, the run asked to exit without a code.
  ASSERT_EQ(exit_requests.size(), 1u);
  // An empty code tells an exit caused by the last window from one asked for with a number,
  // although the run itself ends with 0.
  EXPECT_FALSE(exit_requests[0]);
}

TEST(ShellRun, ExitRequestsCanBePreventedAndExitEndsTheLoopWithItsCode) {
  std::atomic<bool> allow{false};
  std::vector<std::string> events;
  Builder builder;
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host, [&](const AppHandle& app, RunEvent& event) {
    const bool requested = event.kind() == RunEventKind::exit_requested;
    // Writes each event as one string, such as "exit_requested:3", so that kind, code and order
    // can be compared together.
    events.push_back(std::string(requested ? "exit_requested:" : "exit:") +
                     (event.code() ? std::to_string(*event.code()) : "none"));
    // Prevention applies to the request only. The final exit event arrives when the decision has
    // already been made.
    if (requested && !allow) event.prevent_exit();
    EXPECT_TRUE(app.valid());
  });

  host->request_exit();           // from outside, no code: prevented
  loop.handle().exit(3);          // prevented as well
  // Both requests so far are refused, and the loop must survive them whether or not they carry a
  // code.
  EXPECT_FALSE(loop.wait_exit(300ms));
  allow = true;
  loop.handle().exit(3);
  ASSERT_EQ(loop.wait_exit(), 3);
  // Three requests but one exit: the exit event follows only the request that was let through, and
  // it carries that request's code.
  EXPECT_EQ(events, (std::vector<std::string>{"exit_requested:none", "exit_requested:3", "exit_requested:3", "exit:3"}));
}

TEST(ShellWindows, ShowAndFocusGoToTheHostAndReportItsFailure) {
  Builder builder;
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);
  const auto window = loop.handle().get_window("main");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->show());
  EXPECT_TRUE(window->set_focus());
  host->fail_window_requests(true);
  EXPECT_FALSE(window->show());
  EXPECT_FALSE(window->set_focus());
  // The refused attempts are listed as well, which shows that they went to the host and that false
  // is the host's own answer.
  EXPECT_EQ(host->actions(), (std::vector<std::string>{"show:main", "focus:main", "show:main", "focus:main"}));
  EXPECT_FALSE(loop.handle().get_window("settings"));
}

TEST(ShellDialog, TheRegisteredFacilityIsReachedThroughTheApplication) {
  struct Facility : tv::shell::FileDialogFacility {
    void pick_file(tv::shell::FileDialogRequest request, tv::shell::FileDialogCompletion completion) override {
      title = request.title;
      // The completion is moved into the thread and called from there, so the answer can arrive
      // after `pick_file` has returned, as with a real dialog.
      EXPECT_TRUE(answering.start([completion = std::move(completion)] { completion(tv::shell::DialogCancelled{}); }));
    }
    std::string title;
    tv::diagnostics::JoinedThreads answering;  // joined when the facility is destroyed
  };
  auto facility = std::make_shared<Facility>();
  Builder builder;
  builder.dialog_facility(facility);
  auto host = std::make_shared<ShellTestHost>();
  ShellLoop loop(builder, host);
  ASSERT_EQ(loop.handle().dialog(), facility.get());
  // The callback captures this by reference, so the test must wait on the future before the
  // promise goes out of scope.
  std::promise<bool> cancelled;
  loop.handle().dialog()->pick_file({"选择官方 Codex 离线包", {{"Codex 安装包", {"msix"}}}, std::nullopt},
                                    [&](tv::shell::FileDialogAnswer answer) {
                                      cancelled.set_value(std::holds_alternative<tv::shell::DialogCancelled>(answer));
                                    });
  EXPECT_TRUE(cancelled.get_future().get());
  EXPECT_EQ(facility->title, "选择官方 Codex 离线包");
}

TEST(ShellBuild, AHostThatCannotStartFailsTheBuildAndReleasesTheState) {
  // Only `start` matters here; the other members are there because the interface requires them.
  struct FailingHost : tv::shell::Host {
    std::expected<void, std::string> start(const tv::shell::ApplicationContext&, tv::shell::HostSink&) override {
      return std::unexpected(std::string("port taken"));
    }
    void stop() override {}
    bool emit(std::string_view, std::string_view) override { return false; }
    bool show_window(std::string_view) override { return false; }
    bool focus_window(std::string_view) override { return false; }
    void close_window(std::string_view) override {}
  };
  auto state = std::make_shared<Counter>();
  // Observes the state without owning it, so it cannot keep alive what the test expects to be
  // released.
  std::weak_ptr<Counter> watch = state;
  {
    Builder builder;
    // The pointer is moved in, leaving the test without a share of its own; otherwise `watch`
    // could never expire.
    builder.manage(std::move(state));
    auto app = builder.build(tv::test::minimal_context(), std::make_shared<FailingHost>());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "port taken");
  }
  // Checked after the block, when the builder and the failed result are gone. A share left behind
  // anywhere would keep the state alive and fail the test.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
