// The worker role's entry. The elevated worker itself is not part of this version:
// the role logs its failure and ends with exit code 1, having done nothing.
#include <windows.h>
#include <shellapi.h>


#include "diagnostics/log.hpp"
#include "installation/worker_entry.hpp"

namespace tv::installation {
namespace {

bool worker_role_requested() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return false;
  const bool requested = count > 1 && std::wstring_view(arguments[1]) == worker_argument;
  LocalFree(arguments);
  return requested;
}

}  // namespace

void installation_worker_entry() {
  if (!worker_role_requested()) return;
  diagnostics::log_failure("installation_worker", worker_unavailable_text);
  diagnostics::log_process_exit("installation_worker", 1, false);
  // A worker never relies on its standard streams; nothing is written to them.
  ExitProcess(1);
}

}  // namespace tv::installation
