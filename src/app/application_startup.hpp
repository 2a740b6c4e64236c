#pragma once
// Start-up of the application role: version coordination, the WebView2 runtime,
// the window with the command layer, then the event loop.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/window_origin.hpp"
#include "diagnostics/version_coordination.hpp"
#include "shell/application.hpp"
#include "shell/host.hpp"

namespace tv::app {

inline constexpr std::string_view startup_caption = "Tessarin Velowyn";
inline constexpr std::string_view window_initialization_failed_text = "窗口初始化失败";
inline constexpr std::string_view window_build_failed_text = "无法初始化 Tessarin 助手";
// Exit code when the application configuration cannot be built.
inline constexpr int configuration_failure_exit_code = 101;

// Runs start-up in its fixed order. Returns only after a start-up failure, which it
// has logged and shown; after a successful build the event loop ends the process
// with the exit code that was requested.
void application_startup();

// Writes the message and a line feed to standard error, then shows it in a modal
// box captioned "Tessarin Velowyn" with MB_ICONERROR, and returns once it is closed.
void show_startup_error(std::string_view message);

// Runs `build` on a new thread with an 8 MiB stack and waits for it.
enum class ConfigurationThreadFailure { not_created, ended_abnormally };
[[nodiscard]] std::expected<shell::ApplicationContext, ConfigurationThreadFailure> build_on_configuration_thread(
    const std::function<shell::ApplicationContext()>& build);

// Window initialization over `host`: registers the dialog facility, StartupGuard
// with `assistant_lock`, Runtime and `page_origin` as managed state, installs the
// command dispatcher and the main-window listener, builds the configuration on its
// own thread (ending the process with exit code 101 when that fails) and builds the
// application. Logs `window_initialization` and, on a failure, shows it and returns
// none; the lock is closed by then.
[[nodiscard]] std::optional<shell::Application> initialize_window(diagnostics::InstanceLock assistant_lock,
                                                                  std::shared_ptr<shell::Host> host,
                                                                  std::shared_ptr<PageOrigin> page_origin);

}  // namespace tv::app
