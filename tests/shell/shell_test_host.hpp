#pragma once
// A host for tests that stands in for the window: it delivers command calls and
// close and exit requests to the application as the real hosts do, and records the
// answers, the events sent to the page and the requests to show, focus or close a
// window. `ShellLoop` runs the application's event loop on a thread of its own,
// as the main thread would.
//
//   auto host = std::make_shared<tv::test::ShellTestHost>();
//   tv::shell::Builder builder;  ... manage state, on_command, on_window_event ...
//   tv::test::ShellLoop loop(builder, host, on_run_event);
//   auto call = host->invoke("companion_inspect", R"({})");
//   auto answer = call->wait();              // the CallAnswer, once settled
//   host->request_close();                   // the user closes window `main`
//   auto code = loop.wait_exit();            // the exit code once the loop ended
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/application.hpp"
#include "shell/host.hpp"
#include "state_wait.hpp"

namespace tv::test {

using namespace std::chrono_literals;

// The URL the webview of window `main` shows in the WebView2 form of the origin.
inline constexpr std::string_view main_page_url = "http://velowyn.localhost/companion.html";

// One delivered call and how it was settled.
class CallRecord {
 public:
  // The answer once the call is settled, or none after `timeout`.
  [[nodiscard]] std::optional<tv::shell::CallAnswer> wait(std::chrono::milliseconds timeout = state_wait_limit) const;
  // How often the page's call was settled (the shell guarantees at most once).
  [[nodiscard]] int answers() const;

 private:
  friend class ShellTestHost;
  void record(tv::shell::CallAnswer answer);
  mutable std::mutex mutex_;
  mutable std::condition_variable settled_;
  std::optional<tv::shell::CallAnswer> answer_;
  int answers_ = 0;
};

struct EmittedEvent {
  std::string event;
  std::string payload;
};

class ShellTestHost final : public tv::shell::Host {
 public:
  // What the page side does.
  std::shared_ptr<CallRecord> invoke(std::string command, std::string_view arguments_json = "{}",
                                     std::string window_label = "main",
                                     std::optional<std::string> url = std::string(main_page_url));
  void request_close(std::string window_label = "main");
  void request_exit();
  void end_loop(int code);

  // What the shell did, in order: "show:<label>", "focus:<label>", "close:<label>",
  // "emit:<event>".
  [[nodiscard]] std::vector<std::string> actions() const;
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  // The `index`-th event of that name, once sent, or none after `timeout`.
  [[nodiscard]] std::optional<EmittedEvent> wait_for_event(std::string_view event, std::size_t index = 0,
                                                           std::chrono::milliseconds timeout = state_wait_limit) const;
  // Makes show, focus and emit report failure (a window that cannot be raised, a
  // page that is gone).
  void fail_window_requests(bool fail);
  [[nodiscard]] bool running() const;

  // tv::shell::Host
  [[nodiscard]] std::expected<void, std::string> start(const tv::shell::ApplicationContext& context,
                                                       tv::shell::HostSink& sink) override;
  void stop() override;
  [[nodiscard]] bool emit(std::string_view event, std::string_view payload_json) override;
  [[nodiscard]] bool show_window(std::string_view label) override;
  [[nodiscard]] bool focus_window(std::string_view label) override;
  void close_window(std::string_view label) override;

 private:
  tv::shell::HostSink* sink() const;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  tv::shell::HostSink* sink_ = nullptr;
  bool fail_ = false;
  std::vector<std::string> actions_;
  std::vector<EmittedEvent> events_;
};

// A context with the one window `main` and no page files, for tests that need no assets.
[[nodiscard]] tv::shell::ApplicationContext minimal_context();

// Builds the application over the host and runs its event loop on a thread of its
// own. The destructor ends the loop through the host (as when the session ends) if
// it is still running, and waits for it.
class ShellLoop {
 public:
  ShellLoop(tv::shell::Builder& builder, std::shared_ptr<ShellTestHost> host,
            tv::shell::RunEventHandler on_run_event = {},
            tv::shell::ApplicationContext context = minimal_context());
  ~ShellLoop();
  ShellLoop(const ShellLoop&) = delete;
  ShellLoop& operator=(const ShellLoop&) = delete;

  [[nodiscard]] tv::shell::AppHandle handle() const { return handle_; }
  // The loop's exit code once it ended, or none after `timeout`.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = state_wait_limit);

 private:
  std::shared_ptr<ShellTestHost> host_;
  tv::shell::AppHandle handle_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> exit_code_;
  std::thread thread_;
};

}  // namespace tv::test
