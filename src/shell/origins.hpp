#pragma once
// Names under which the shell serves the page and its bridge (see
// docs/shell-bridge.md). In a webview both are virtual hosts; the loopback host
// serves them on one port of 127.0.0.1, as `http://<host>:PORT`.
#include <string_view>

namespace tv::shell {

// The shell's own scheme for embedded content and the host name it gets in a webview.
inline constexpr std::string_view app_scheme = "velowyn";
inline constexpr std::string_view app_host = "velowyn.localhost";
// The IPC scheme and its HTTP host name (command calls and the event stream).
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_host = "ipc.localhost";
// The HTTP IPC origin as the configured policy names it (no port).
inline constexpr std::string_view ipc_http_origin = "http://ipc.localhost";

// The one window of the application.
inline constexpr std::string_view main_window_label = "main";

}  // namespace tv::shell
