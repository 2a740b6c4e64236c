#pragma once
// The orderly shutdown. Closing the window `main` and any exit request never end
// the process directly: they start the shutdown task, which either defers the exit
// while a command holds the operation gate (bringing the window forward with the
// close-deferred notice) or ends the authorization session and exits with code 0.
#include <string_view>

#include "shell/application.hpp"

namespace tv::shutdown {

inline constexpr std::string_view close_deferred_phase = "close-deferred";
inline constexpr std::string_view close_deferred_message = "当前操作仍在进行，完成后即可关闭助手。";

// Window-event listener: prevents the close of `main` and requests the shutdown;
// every other event, and every event of another window, is left alone.
void on_main_window_event(const shell::Window& window, shell::WindowEvent& event);

// Run-event handler: an exit request is prevented and turned into a shutdown
// request while the exit is not approved; the exit itself is logged.
void on_run_event(const shell::AppHandle& app, shell::RunEvent& event);

// Logs the request and starts the shutdown task; returns at once.
void request_shutdown(const shell::AppHandle& app);

// The shutdown task (runs on a thread of its own).
void shutdown(const shell::AppHandle& app);

// Brings `main` forward and sends the close-deferred notice; failures are ignored.
void notify_close_deferred(const shell::AppHandle& app);

}  // namespace tv::shutdown
