#pragma once
// A host shows the application's windows and carries the bridge between the page
// and the shell. The application core talks to exactly one host; each backend
// lives in a file of its own:
//   - loopback_host: the page in a browser window, served over HTTP on 127.0.0.1;
//   - the test host (tests/shell): stands in for the window in tests;
//   - a WebView2 host would implement the same interface with the webview's
//     virtual hosts and web-message bridge. It is not built: the WebView2 SDK and
//     runtime are not available on the build machine.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/pending_call.hpp"

namespace tv::shell {

// What a host reports to the application core. Thread-safe; every report is
// handled later on the event-loop thread.
class HostSink {
 public:
  virtual ~HostSink() = default;
  // A command call from the page of a window.
  virtual void deliver_call(PendingCall call) = 0;
  // The user asked to close a window.
  virtual void close_requested(std::string window_label) = 0;
  // An exit was asked for from outside the program (no code).
  virtual void exit_requested() = 0;
  // The host is going away for good (for example the session ends): the event
  // loop ends with `code` without asking the handlers.
  virtual void end_loop(int code) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Prepares the windows of `context` and starts taking requests; reports to
  // `sink` from then on until `stop`. The context outlives the host's use of it.
  [[nodiscard]] virtual std::expected<void, std::string> start(const ApplicationContext& context, HostSink& sink) = 0;
  // Stops reporting and releases the host's resources; pending answers are dropped.
  virtual void stop() = 0;
  // Sends an event with a JSON payload to every webview of the application.
  [[nodiscard]] virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
  [[nodiscard]] virtual bool show_window(std::string_view label) = 0;
  [[nodiscard]] virtual bool focus_window(std::string_view label) = 0;
  // Closes a window whose close was not prevented.
  virtual void close_window(std::string_view label) = 0;
};

}  // namespace tv::shell
