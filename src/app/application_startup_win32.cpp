// Application start-up, in its fixed order, each step logged.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "app/application_context.hpp"
#include "app/application_startup.hpp"
#include "app/command_dispatch.hpp"
#include "app/startup_message_box.hpp"
#include "app/webview_preparation.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/text_encoding.hpp"
#include "installation/runtime_state.hpp"
#include "shell/file_dialog_win32.hpp"
#include "shell/loopback_host.hpp"
#include "shell/origins.hpp"
#include "shutdown/runtime.hpp"
#include "shutdown/shutdown.hpp"
#include "shutdown/startup_guard.hpp"

namespace tv::app {
namespace {

constexpr SIZE_T configuration_stack_bytes = 8 * 1024 * 1024;

// Writes the bytes as they are (a line feed stays one byte) to a standard stream;
// a stream that is not there takes nothing.
void write_standard(DWORD stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void write_error_line(std::string_view line) { write_standard(STD_ERROR_HANDLE, std::string(line) + "\n"); }

// Ends the process now: the threads of running calls go with it.
[[noreturn]] void end_process(int code) {
  ExitProcess(static_cast<UINT>(code));
}

void ensure_log_context() {
  if (auto directory = diagnostics::data_directory()) diagnostics::init_log_context(*directory);
}

struct ConfigurationWork {
  const std::function<shell::ApplicationContext()>* build;
  std::optional<shell::ApplicationContext> context;
};

DWORD WINAPI configuration_thread(void* parameter) {
  auto* work = static_cast<ConfigurationWork*>(parameter);
  try {
    work->context = (*work->build)();
  } catch (...) {
    // The thread ends abnormally: no context.
  }
  return 0;
}

}  // namespace

void show_startup_error(std::string_view message) {
  write_error_line(message);
  const std::wstring text = diagnostics::utf8_to_utf16_lossy(message);
  const std::wstring caption = diagnostics::utf8_to_utf16_lossy(startup_caption);
  show_message_box(text.c_str(), caption.c_str(), MB_ICONERROR);
}

std::expected<shell::ApplicationContext, ConfigurationThreadFailure> build_on_configuration_thread(
    const std::function<shell::ApplicationContext()>& build) {
  ConfigurationWork work{&build, std::nullopt};
  HANDLE thread = CreateThread(nullptr, configuration_stack_bytes, configuration_thread, &work,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    write_error_line("Tessarin Velowyn: the thread that builds the application configuration could not be created "
                     "(system error " + std::to_string(GetLastError()) + ")");
    return std::unexpected(ConfigurationThreadFailure::not_created);
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (!work.context) {
    write_error_line("Tessarin Velowyn: creating the generated application configuration failed");
    return std::unexpected(ConfigurationThreadFailure::ended_abnormally);
  }
  return std::move(*work.context);
}

std::optional<shell::Application> initialize_window(diagnostics::InstanceLock assistant_lock,
                                                    std::shared_ptr<shell::Host> host,
                                                    std::shared_ptr<PageOrigin> page_origin) {
  diagnostics::log_stage("window_initialization", "started");
  std::optional<shell::Application> application;
  {
    // The builder holds StartupGuard: dropping it on a failure closes assistant.lock.
    shell::Builder builder;
    builder.dialog_facility(shell::make_native_file_dialog());
    builder.manage(std::make_shared<shutdown::StartupGuard>(std::move(assistant_lock)));
    installation::manage_runtime_state(builder, std::make_shared<shutdown::Runtime>());
    builder.manage(std::move(page_origin));
    builder.on_command(dispatch_command);
    builder.on_window_event(shutdown::on_main_window_event);

    auto context = build_on_configuration_thread([] { return build_application_context(embedded_assets()); });
    if (!context) end_process(configuration_failure_exit_code);

    if (auto built = builder.build(std::move(*context), std::move(host))) application.emplace(std::move(*built));
  }
  if (!application) {
    diagnostics::log_failure("window_initialization", window_initialization_failed_text);
    show_startup_error(window_build_failed_text);
    return std::nullopt;
  }
  diagnostics::log_stage("window_initialization", "completed");
  return application;
}

void application_startup() {
  ensure_log_context();
  diagnostics::log_stage("application_startup", "started");
  diagnostics::log_stage("version_coordination", "started");

  auto assistant_lock = [&]() -> std::expected<diagnostics::InstanceLock, std::string> {
    auto directory = diagnostics::data_directory();
    if (!directory) return std::unexpected(directory.error());
    return diagnostics::version_coordination(*directory, product_version);
  }();
  if (!assistant_lock) {
    diagnostics::log_failure("version_coordination", assistant_lock.error());
    show_startup_error(assistant_lock.error());
    return;
  }
  diagnostics::log_stage("version_coordination", "completed");

  diagnostics::log_stage("webview_preparation", "started");
  if (const auto executable = diagnostics::running_executable()) {
    auto runtime = webview_preparation(*executable);
    if (!runtime) {
      diagnostics::log_failure("webview_preparation", runtime.error());
      show_startup_error(runtime.error());
      return;  // the lock is closed with `assistant_lock`
    }
    if (const auto* bundled = std::get_if<BundledWebViewRuntime>(&*runtime)) {
      diagnostics::log_stage("webview_preparation", "bundled_ready");
      // No orderly reaction is defined for a failure here; the webview would then
      // use the system runtime.
      (void)SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", bundled->folder.c_str());
    } else {
      diagnostics::log_stage("webview_preparation", "system_runtime");
    }
  }

  // The window is shown by the loopback host (the WebView2 host is not part of
  // this version); its page URL holds this run's key.
  std::shared_ptr<shell::LoopbackHost> loopback;
  std::shared_ptr<shell::Host> host;
  if (auto key = shell::make_run_key()) {
    // A connection the host could not accept goes to the log, once per error code.
    loopback = std::make_shared<shell::LoopbackHost>(std::move(*key), [](int code) {
      diagnostics::log_io_failure("loopback_accept", diagnostics::os_error(static_cast<std::int32_t>(code)));
    });
    host = loopback;
  }
  auto page_origin = std::make_shared<PageOrigin>();
  auto application = initialize_window(std::move(*assistant_lock), host, page_origin);
  if (!application) return;
  page_origin->pin(ServedOrigin{"http", std::string(shell::app_host), loopback->port()});

  diagnostics::log_stage("application_startup", "completed");
  // The launcher (tools/run) learns the page URL from the first line of standard
  // output, and nobody else: the key is never logged.
  write_standard(STD_OUTPUT_HANDLE, loopback->page_url() + "\n");
  end_process(application->run(shutdown::on_run_event));
}

}  // namespace tv::app
