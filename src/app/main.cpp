// Process entry of tessarin-velowyn.exe: keeps library loads to the system
// directory, sets up the operation log, chooses the role from the first argument
// and runs it.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/application_startup.hpp"
#include "app/library_search_refusal.hpp"
#include "app/role.hpp"
#include "app/system_libraries.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "installation/worker_entry.hpp"

namespace {

// The arguments after the program path, as the operating system gives them (the
// worker entry reads the command line the same way).
std::vector<std::wstring> arguments_after_program() {
  std::vector<std::wstring> out;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return out;
  for (int i = 1; i < count; ++i) out.emplace_back(arguments[i]);
  LocalFree(arguments);
  return out;
}

}  // namespace

int wmain(int, wchar_t**) {
  const auto narrowed = tv::app::load_libraries_from_the_system_directory_only();

  const std::vector<std::wstring> arguments = arguments_after_program();
  std::vector<std::wstring_view> views(arguments.begin(), arguments.end());
  const tv::app::Role role = tv::app::choose_role(views.data(), views.size());

  // Without a data directory every log call does nothing. The worker runs elevated
  // under a Local AppData that the user's own settings can point anywhere, so it
  // logs only into the levels the application already made and creates none.
  if (auto directory = tv::diagnostics::data_directory())
    tv::diagnostics::init_log_context(*directory, role == tv::app::Role::installation_worker
                                                      ? tv::diagnostics::LogLevels::existing_only
                                                      : tv::diagnostics::LogLevels::create_missing);
  tv::diagnostics::log_stage("process_start", tv::app::role_word(role));

  // With the default search a library planted in the program's folder could load:
  // the process ends before it starts its role, the worker with its refusal code.
  if (!narrowed) {
    const std::string text = tv::app::library_search_refusal_text(narrowed.error());
    tv::diagnostics::log_failure("library_search", text);
    if (role == tv::app::Role::installation_worker) {
      tv::diagnostics::log_process_exit("installation_worker", 1, false);
      ExitProcess(1);
    }
    tv::app::show_startup_error(text);
    return 0;
  }

  // The worker role ends the process inside; the application goes on.
  tv::installation::installation_worker_entry();

  tv::diagnostics::log_stage("application_run", "started");
  tv::app::application_startup();
  // Only a start-up failure gets here.
  tv::diagnostics::log_stage("application_run", "completed");
  return 0;
}
