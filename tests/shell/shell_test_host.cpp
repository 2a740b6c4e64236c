/*
 * Runs an application against a host that lives in memory, so tests can play the window's part. A
 * test's calls and close or exit requests go through the sink that start() stores, and the answers
 * land in a CallRecord. In the other direction, the application's events and window requests are
 * logged under the host's mutex for the test to read. ShellLoop runs the application on its own
 * thread and keeps the exit code. The sink is usable only between start() and stop().
 */
#include "shell_test_host.hpp"

#include <stdexcept>

namespace tv::test {

// The predicate is tested before sleeping, so an answer recorded earlier returns at once. On
// timeout the result is empty.
std::optional<tv::shell::CallAnswer> CallRecord::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  settled_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
  return answer_;
}

int CallRecord::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

// Only the first answer is kept, but each one is counted, so a test can detect a call answered
// twice: answers() gives 2 while wait() still returns the first.
void CallRecord::record(tv::shell::CallAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    ++answers_;
    if (!answer_) answer_ = std::move(answer);
  }
  settled_.notify_all();
}

// Throws when the host is not running, which the ShellLoop destructor relies on. The lock is
// released on return, so the sink is called without it and may call back into emit() or
// show_window(), which take the same mutex.
tv::shell::HostSink* ShellTestHost::sink() const {
  std::lock_guard lock(mutex_);
  if (!sink_) throw std::logic_error("the test host is not running");
  return sink_;
}

std::shared_ptr<CallRecord> ShellTestHost::invoke(std::string command, std::string_view arguments_json,
                                                  std::string window_label, std::optional<std::string> url) {
  // The callback shares ownership, so an answer that arrives after the test has dropped its
  // pointer still has a live record to write to.
  auto record = std::make_shared<CallRecord>();
  sink()->deliver_call(tv::shell::PendingCall(std::move(command), arguments_json, std::move(window_label),
                                              std::move(url),
                                              [record](tv::shell::CallAnswer answer) { record->record(std::move(answer)); }));
  return record;
}

void ShellTestHost::request_close(std::string window_label) { sink()->close_requested(std::move(window_label)); }
void ShellTestHost::request_exit() { sink()->exit_requested(); }
void ShellTestHost::end_loop(int code) { sink()->end_loop(code); }

std::vector<std::string> ShellTestHost::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

std::vector<EmittedEvent> ShellTestHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// The index is zero-based and counts only events of this name: after a, b, a, index 1 of "a" is
// the third entry. Each wake-up rescans from the start.
std::optional<EmittedEvent> ShellTestHost::wait_for_event(std::string_view event, std::size_t index,
                                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<EmittedEvent> found;
  changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& emitted : events_) {
      if (emitted.event == event && seen++ == index) {
        found = emitted;
        return true;
      }
    }
    return false;
  });
  return found;
}

// While set, emit, show and focus report failure, yet their attempts still appear in actions().
void ShellTestHost::fail_window_requests(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

bool ShellTestHost::running() const {
  std::lock_guard lock(mutex_);
  return sink_ != nullptr;
}

std::expected<void, std::string> ShellTestHost::start(const tv::shell::ApplicationContext&, tv::shell::HostSink& sink) {
  std::lock_guard lock(mutex_);
  sink_ = &sink;
  return {};
}

void ShellTestHost::stop() {
  std::lock_guard lock(mutex_);
  sink_ = nullptr;
}

bool ShellTestHost::emit(std::string_view event, std::string_view payload_json) {
  {
    std::lock_guard lock(mutex_);
    // Logged before the failure check, so a failed emit shows up in actions() but not in events().
    actions_.push_back("emit:" + std::string(event));
    if (fail_) return false;
    events_.push_back({std::string(event), std::string(payload_json)});
  }
  changed_.notify_all();
  return true;
}

bool ShellTestHost::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  actions_.push_back("show:" + std::string(label));
  return !fail_;
}

bool ShellTestHost::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  actions_.push_back("focus:" + std::string(label));
  return !fail_;
}

void ShellTestHost::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  actions_.push_back("close:" + std::string(label));
}

tv::shell::ApplicationContext minimal_context() {
  tv::shell::ApplicationContext context;
  context.product_name = "Tessarin Velowyn";
  tv::shell::WindowConfig window;
  window.label = "main";
  window.page = "companion.html";
  context.windows.push_back(window);
  return context;
}

ShellLoop::ShellLoop(tv::shell::Builder& builder, std::shared_ptr<ShellTestHost> host,
                     tv::shell::RunEventHandler on_run_event, tv::shell::ApplicationContext context)
    : host_(std::move(host)) {
  // A failed build throws before the thread exists, leaving nothing to join.
  auto app = builder.build(std::move(context), host_);
  if (!app) throw std::runtime_error("the application could not be built: " + app.error());
  // The handle has to be taken first, because the application is moved into the thread's closure
  // next.
  handle_ = app->handle();
  thread_ = std::thread([this, app = std::move(*app), on_run_event = std::move(on_run_event)]() mutable {
    const int code = app.run(std::move(on_run_event));
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
    }
    ended_.notify_all();
  });
}

// The thread uses this object's members and must be joined before they go. The host can stop
// between the running() check and end_loop(), in which case sink() throws.
ShellLoop::~ShellLoop() {
  if (host_->running()) {
    try {
      host_->end_loop(0);
    } catch (const std::logic_error&) {
      // stopped meanwhile
    }
  }
  if (thread_.joinable()) thread_.join();
}

// Returns empty if the loop is still running at the timeout, and can be called again afterwards.
std::optional<int> ShellLoop::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, timeout, [this] { return exit_code_.has_value(); });
  return exit_code_;
}

}  // namespace tv::test
