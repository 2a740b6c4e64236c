#pragma once
// Process entry of the installation worker role.
#include <string>
#include <string_view>
#include <vector>

namespace tv::installation {

// The first argument that selects the worker role, compared byte for byte.
inline constexpr std::wstring_view worker_argument = L"--installation-worker";

// Reads the process's command line. When its first argument is exactly
// `--installation-worker`, runs the worker role to its end, logs its result and
// ends the process itself with exit code 0 on success or 1 on failure; it never
// returns then. Otherwise it returns at once and the caller goes on as the
// application.
void installation_worker_entry();

}  // namespace tv::installation
