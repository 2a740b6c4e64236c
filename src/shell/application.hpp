#pragma once
// The shell's application: managed state, the command handler, window and run
// event handlers, events to the page, bringing a window forward, and exit with a
// code, over one host (see host.hpp).
//
//   Builder builder;
//   builder.dialog_facility(facility);
//   builder.manage(std::make_shared<Runtime>(...));
//   builder.on_command([](PendingCall& call) { ...move the call into a task...; return true; });
//   builder.on_window_event([](const Window& window, WindowEvent& event) { ... });
//   auto app = builder.build(std::move(context), host);   // starts the host
//   int code = app->run([](const AppHandle& app, RunEvent& event) { ... });
//
// `run` is the event loop: the calling thread handles every call delivery and
// every window and run event until an exit goes through; it returns the exit code,
// with which the caller ends the process.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/file_dialog.hpp"
#include "shell/host.hpp"
#include "shell/pending_call.hpp"
#include "shell/state_registry.hpp"

namespace tv::shell {

namespace detail {
class Core;
}

class Window;

// The running application, cheap to copy and usable from any thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  // Managed state of type T, or null when none was registered.
  template <class T>
  [[nodiscard]] T* try_state() const {
    return core_ ? registry().template try_get<T>() : nullptr;
  }

  // The window with this label while it exists.
  [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;
  // Sends an event to every webview; false when it could not be handed to the host.
  bool emit(std::string_view event, std::string_view payload_json) const;
  // Asks to end the application with `code`: an exit request that the run-event
  // handler may prevent; otherwise the event loop ends and `run` returns `code`.
  void exit(int code) const;
  // The registered file dialog facility, or null.
  [[nodiscard]] FileDialogFacility* dialog() const;
  [[nodiscard]] bool valid() const { return core_ != nullptr; }

 private:
  friend class Window;
  [[nodiscard]] const StateRegistry& registry() const;
  [[nodiscard]] detail::Core* core() const { return core_.get(); }
  std::shared_ptr<detail::Core> core_;
};

class Window {
 public:
  Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const AppHandle& app_handle() const { return app_; }
  // Events go to every webview of the application, as with AppHandle::emit.
  bool emit(std::string_view event, std::string_view payload_json) const { return app_.emit(event, payload_json); }
  // Shows the window / gives it the keyboard focus; false when the host cannot.
  bool show() const;
  bool set_focus() const;

 private:
  AppHandle app_;
  std::string label_;
};

// Takes the call when it returns true (and then answers it, now or later, from any
// thread); a call it returns false for is rejected with "Command <name> not found".
using CommandHandler = std::function<bool(PendingCall& call)>;
using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;
using RunEventHandler = std::function<void(const AppHandle& app, RunEvent& event)>;

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  [[nodiscard]] AppHandle handle() const;
  // The event loop; see the top of this file. Call once.
  [[nodiscard]] int run(RunEventHandler on_run_event);

 private:
  friend class Builder;
  explicit Application(std::shared_ptr<detail::Core> core);
  std::shared_ptr<detail::Core> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& dialog_facility(std::shared_ptr<FileDialogFacility> facility);
  // One value per type; a second value of the same type is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_->manage(std::move(value));
  }
  Builder& on_command(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);

  // Builds the application over `host` and starts the host. Fails with the host's
  // reason when it cannot start. The builder is empty afterwards.
  [[nodiscard]] std::expected<Application, std::string> build(ApplicationContext context, std::shared_ptr<Host> host);

 private:
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<FileDialogFacility> dialog_;
  CommandHandler command_handler_;
  std::vector<WindowEventHandler> window_handlers_;
};

}  // namespace tv::shell
