#pragma once
// The bodies of the ten page commands. Each runs inside its call's operation scope
// (the command frame opens it and writes the `command` records). The two bodies
// that take no gate begin with the window-origin guard; for the eight that take
// it, the frame checks the window and waits for the gate (holding no thread while
// it waits) before the body runs, and gives the gate back as soon as the body
// returns. A body answers with the compact JSON text of its result or with one
// user-facing failure text.
#include <expected>
#include <string>
#include <string_view>

#include "app/window_origin.hpp"
#include "shell/application.hpp"
#include "shutdown/runtime.hpp"

namespace tv::app {

using CommandResult = std::expected<std::string, std::string>;

[[nodiscard]] CommandResult companion_inspect(const CallingWindow& window, shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_inspect_environment(const CallingWindow& window, shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_list_models(const CallingWindow& window, const std::string& api_key,
                                                  const std::string& route);
[[nodiscard]] CommandResult companion_authorize_installation(const CallingWindow& window, shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_release_installation_authorization(const CallingWindow& window,
                                                                         shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_prepare_environment(const CallingWindow& window, shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_import_installer(const CallingWindow& window, const shell::AppHandle& app,
                                                       shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_connect_manual(const CallingWindow& window, shutdown::Runtime& runtime,
                                                     const std::string& api_key, const std::string& model_id,
                                                     const std::string& route);
[[nodiscard]] CommandResult companion_launch(const CallingWindow& window, shutdown::Runtime& runtime);
[[nodiscard]] CommandResult companion_diagnostics(const CallingWindow& window, shutdown::Runtime& runtime);

}  // namespace tv::app
