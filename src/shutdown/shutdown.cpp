#include "shutdown/shutdown.hpp"

#include <optional>
#include <utility>

#include "app/progress_payload.hpp"
#include "diagnostics/joined_threads.hpp"
#include "diagnostics/log.hpp"
#include "shell/origins.hpp"
#include "shutdown/runtime.hpp"

namespace tv::shutdown {

void on_main_window_event(const shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != shell::main_window_label || event.kind() != shell::WindowEventKind::close_requested) return;
  event.prevent_close();
  request_shutdown(window.app_handle());
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent& event) {
  switch (event.kind()) {
    case shell::RunEventKind::exit_requested: {
      Runtime* runtime = app.try_state<Runtime>();
      // Runtime is registered before the loop runs; without it nothing holds the exit.
      if (!runtime || runtime->exiting.load()) return;
      event.prevent_exit();
      request_shutdown(app);
      return;
    }
    case shell::RunEventKind::exit:
      diagnostics::log_stage("application_exit", "completed");
      return;
  }
}

void request_shutdown(const shell::AppHandle& app) {
  diagnostics::log_stage("shutdown", "requested");
  // The task runs off the event loop on a joined thread: an earlier task that has
  // finished is joined here, which waits at most for its return. The owner is never
  // destroyed: the task that approved the exit may still be giving the gate back
  // when the process ends, and no join may run while the process is torn down.
  static diagnostics::JoinedThreads& tasks = *new diagnostics::JoinedThreads;
  // When no task can be started the exit stays prevented and the user may close again.
  (void)tasks.start([app] { shutdown(app); });
}

void shutdown(const shell::AppHandle& app) {
  Runtime* runtime = app.try_state<Runtime>();
  if (!runtime) return;
  std::optional<GateGuard> gate = exit_refusal(*runtime);
  if (!gate) {
    diagnostics::log_stage("shutdown", "deferred_busy");
    notify_close_deferred(app);
    return;
  }
  {
    auto slot = runtime->installation_session.lock();
    std::optional<installation::AuthorizationSession> session = std::exchange(*slot, std::nullopt);
    // The worker is waited for (and stopped) here, with the session lock held.
    if (session) installation::end_authorization_session(std::move(*session));
  }
  runtime->exiting.store(true);
  diagnostics::log_stage("shutdown", "approved");
  app.exit(0);
  // A command queued on the gate gets it now, finds `exiting` set and gives up.
  gate->release();
}

void notify_close_deferred(const shell::AppHandle& app) {
  const std::optional<shell::Window> window = app.get_window(shell::main_window_label);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
  const app::ProgressPayload notice{std::string(close_deferred_message), std::string(close_deferred_phase), std::nullopt};
  (void)window->emit(app::progress_event, app::serialize_progress_payload(notice));
}

}  // namespace tv::shutdown
