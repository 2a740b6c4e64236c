// Process entry of tessarin-velowyn.exe: chooses the role from the command line.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/application_context.hpp"
#include "app/role.hpp"
#include "shell/application.hpp"
#include "shell/file_dialog_win32.hpp"
#include "shell/loopback_host.hpp"

namespace {

// ---------------------------------------------------------------------------
// Stand-in until the application start-up is built (it takes over here, with
// version coordination, the managed state and the command layer): shows the page
// in the loopback host so that tools/run can open it in a browser. The page URL,
// which holds the run's key, goes to standard output for the launcher only.
int run_page_in_loopback_host() {
  auto key = tv::shell::make_run_key();
  if (!key) {
    std::fputs("Tessarin Velowyn: cannot make the key of this run\n", stderr);
    return 1;
  }
  auto host = std::make_shared<tv::shell::LoopbackHost>(std::move(*key));
  tv::shell::Builder builder;
  builder.dialog_facility(tv::shell::make_native_file_dialog());
  auto app = builder.build(tv::app::build_application_context(tv::app::embedded_assets()), host);
  if (!app) {
    std::fputs(("Tessarin Velowyn: " + app.error() + "\n").c_str(), stderr);
    return 1;
  }
  std::fputs((host->page_url() + "\n").c_str(), stdout);
  std::fflush(stdout);
  return app->run({});
}
// ---------------------------------------------------------------------------

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const tv::app::Role role = tv::app::choose_role(arguments.data(), arguments.size());
  if (role == tv::app::Role::installation_worker) return 0;
  return run_page_in_loopback_host();
}
