/*
 * Runs an application as one queue of tasks: reports from the host and exit requests are posted
 * from any thread, and the thread inside `run` takes them one at a time and calls the handlers.
 * Emitting an event, showing and focusing bypass the queue and go to the host on the caller's
 * thread. Builder moves its parts into a shared Core and starts the host; handles share that Core,
 * so it can outlive the Application. One mutex guards the queue, the window labels and the running
 * and finished flags, and is not held while handlers or the host are called.
 */
#include "shell/application.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

namespace tv::shell {
namespace detail {

// The application core: the event loop's queue, the handlers, the windows that
// exist, and the host. Reports from the host and exit requests are queued and
// handled in order on the thread that runs the loop.
class Core final : public HostSink, public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<StateRegistry> state, std::shared_ptr<FileDialogFacility> dialog, CommandHandler command_handler,
       std::vector<WindowEventHandler> window_handlers, ApplicationContext context, std::shared_ptr<Host> host)
      : state_(std::move(state)),
        dialog_(std::move(dialog)),
        command_handler_(std::move(command_handler)),
        window_handlers_(std::move(window_handlers)),
        context_(std::move(context)),
        host_(std::move(host)) {
    for (const auto& window : context_.windows) windows_.insert(window.label);
  }

  // The host reports into this object: it is stopped before any member goes.
  ~Core() override { stop_host(); }

  std::expected<void, std::string> start() {
    auto started = host_->start(context_, *this);
    if (started) {
      std::lock_guard lock(mutex_);
      // Set only once the host has started: until then `emit`, `show` and `focus` return false,
      // and a host that failed to start is not stopped.
      host_running_ = true;
    }
    return started;
  }

  // HostSink
  void deliver_call(PendingCall call) override {
    // std::function needs a callable it can copy, so the call travels behind a shared pointer and
    // is moved out when the task runs.
    auto holder = std::make_shared<PendingCall>(std::move(call));
    post([this, holder] { handle_call(std::move(*holder)); });
  }
  void close_requested(std::string window_label) override {
    post([this, label = std::move(window_label)] { handle_close_requested(label); });
  }
  void exit_requested() override {
    post([this] { handle_exit_request(std::nullopt); });
  }
  void end_loop(int code) override {
    // Ends the loop without an exit_requested event, so the run-event handler cannot prevent it;
    // it still takes its turn behind tasks queued earlier.
    post([this, code] { finish(code); });
  }

  void request_exit(int code) {
    post([this, code] { handle_exit_request(code); });
  }

  int run(RunEventHandler on_run_event) {
    {
      std::lock_guard lock(mutex_);
      // Set before the first task is taken, so reports queued since the host started still reach
      // this handler.
      run_handler_ = std::move(on_run_event);
    }
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return finished_ || !queue_.empty(); });
        // Finishing wins over a queue with tasks in it: those left are dropped, not run.
        if (finished_) break;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    RunEvent exit_event(RunEventKind::exit, exit_code_);
    if (run_handler_) run_handler_(AppHandle(shared_from_this()), exit_event);
    stop_host();
    // The leftover tasks are moved out under the lock and destroyed when this function returns,
    // after it is released, so a destructor that calls back into this object cannot deadlock.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
    }
    return exit_code_;
  }

  void stop_host() {
    bool was_running = false;
    {
      std::lock_guard lock(mutex_);
      // The exchange lets one caller through, so `run`, the Application's destructor and this
      // object's destructor can all ask and the host is stopped once. The stop itself runs
      // unlocked, because a host that reports meanwhile needs the mutex in `post`.
      was_running = std::exchange(host_running_, false);
    }
    if (was_running) host_->stop();
  }

  bool emit(std::string_view event, std::string_view payload_json) {
    if (!host_is_running()) return false;
    return host_->emit(event, payload_json);
  }
  bool show(std::string_view label) { return window_exists(label) && host_is_running() && host_->show_window(label); }
  bool focus(std::string_view label) { return window_exists(label) && host_is_running() && host_->focus_window(label); }

  bool window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.find(std::string(label)) != windows_.end();
  }

  const StateRegistry& state() const { return *state_; }
  FileDialogFacility* dialog() const { return dialog_.get(); }

 private:
  bool host_is_running() {
    std::lock_guard lock(mutex_);
    return host_running_;
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  void handle_call(PendingCall call) {
    call.attach(AppHandle(shared_from_this()));
    const bool taken = command_handler_ && command_handler_(call);
    // A handler may answer the call and still return false; the check avoids a second answer.
    if (!taken && !call.answered()) call.reject(command_not_found_text(call.command()));
  }

  void handle_close_requested(const std::string& label) {
    // Close requests can pile up in the queue; one for a window already closed ends here, so its
    // events are not raised again.
    if (!window_exists(label)) return;
    WindowEvent event(WindowEventKind::close_requested);
    raise_window_event(label, event);
    if (event.close_prevented()) return;
    if (host_is_running()) host_->close_window(label);
    bool last_window = false;
    {
      std::lock_guard lock(mutex_);
      // Removed before the destroyed event, so a handler that looks the window up finds none and
      // `show` on it returns false.
      windows_.erase(label);
      last_window = windows_.empty();
    }
    WindowEvent destroyed(WindowEventKind::destroyed);
    raise_window_event(label, destroyed);
    // With the last window gone the application asks to exit, without a code.
    if (last_window) handle_exit_request(std::nullopt);
  }

  void raise_window_event(const std::string& label, WindowEvent& event) {
    const Window window(AppHandle(shared_from_this()), label);
    for (const auto& handler : window_handlers_) handler(window, event);
  }

  void handle_exit_request(std::optional<int> code) {
    RunEvent event(RunEventKind::exit_requested, code);
    if (run_handler_) run_handler_(AppHandle(shared_from_this()), event);
    if (event.exit_prevented()) return;
    // A request without a code ends with 0, while `exit(3)` makes `run` return 3 unless the
    // handler prevents it.
    finish(code.value_or(0));
  }

  void finish(int code) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      exit_code_ = code;
    }
    ready_.notify_one();
  }

  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<FileDialogFacility> dialog_;
  CommandHandler command_handler_;
  std::vector<WindowEventHandler> window_handlers_;
  ApplicationContext context_;
  std::shared_ptr<Host> host_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::set<std::string, std::less<>> windows_;
  RunEventHandler run_handler_;
  bool host_running_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
};

}  // namespace detail

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (!core_ || !core_->window_exists(label)) return std::nullopt;
  return Window(*this, std::string(label));
}

bool AppHandle::emit(std::string_view event, std::string_view payload_json) const {
  return core_ && core_->emit(event, payload_json);
}

void AppHandle::exit(int code) const {
  if (core_) core_->request_exit(code);
}

FileDialogFacility* AppHandle::dialog() const { return core_ ? core_->dialog() : nullptr; }

const StateRegistry& AppHandle::registry() const { return core_->state(); }

bool Window::show() const { return app_.valid() && app_.core()->show(label_); }
bool Window::set_focus() const { return app_.valid() && app_.core()->focus(label_); }

Application::Application(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() {
  // Stops the host now, even when handles still keep the core alive.
  if (core_) core_->stop_host();
}

AppHandle Application::handle() const { return AppHandle(core_); }

int Application::run(RunEventHandler on_run_event) { return core_->run(std::move(on_run_event)); }

Builder::Builder() : state_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;

Builder& Builder::dialog_facility(std::shared_ptr<FileDialogFacility> facility) {
  dialog_ = std::move(facility);
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_handlers_.push_back(std::move(handler));
  return *this;
}

std::expected<Application, std::string> Builder::build(ApplicationContext context, std::shared_ptr<Host> host) {
  if (!host) return std::unexpected(std::string("no host"));
  // A fresh registry replaces the one handed over, so `manage` on the builder still has one to
  // use.
  auto core = std::make_shared<detail::Core>(std::exchange(state_, std::make_shared<StateRegistry>()),
                                             std::move(dialog_), std::move(command_handler_),
                                             std::move(window_handlers_), std::move(context), std::move(host));
  window_handlers_.clear();
  if (auto started = core->start(); !started) return std::unexpected(started.error());
  return Application(std::move(core));
}

}  // namespace tv::shell
