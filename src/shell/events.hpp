#pragma once
// Window events and run events that the shell hands to the application's handlers
// on the event-loop thread. A handler may prevent a window's close or an exit.
#include <optional>
#include <string>

namespace tv::shell {

enum class WindowEventKind {
  close_requested,  // the user (or the page's host) asks to close the window
  destroyed,        // the window is gone
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  [[nodiscard]] WindowEventKind kind() const { return kind_; }
  // Keeps the window open; only meaningful for `close_requested`.
  void prevent_close() { prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

enum class RunEventKind {
  exit_requested,  // an exit was asked for: by `exit(code)`, or after the last window closed
  exit,            // the event loop is ending; the process exits with the code
};

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> code) : kind_(kind), code_(code) {}
  [[nodiscard]] RunEventKind kind() const { return kind_; }
  // The code asked for with `exit(code)`; empty when no code was given.
  [[nodiscard]] std::optional<int> code() const { return code_; }
  // Keeps the application running; only meaningful for `exit_requested`.
  void prevent_exit() { prevented_ = true; }
  [[nodiscard]] bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

}  // namespace tv::shell
