#pragma once
// What a child of an elevated process is given in place of the user's surroundings.
// The user's temporary folder and the user's Path entries are writable by every
// unelevated process of the user: a child that unpacks into %TEMP% and runs what it
// unpacked, or loads a library that its own folder and the system folders lack,
// would run what such a process planted there.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tv::diagnostics {

// TEMP and TMP naming `temporary` (a folder only administrators and SYSTEM can
// write), and PATH made of the system folders only: the system directory, the
// Windows directory, System32\Wbem and System32\WindowsPowerShell\v1.0.
[[nodiscard]] std::vector<std::pair<std::wstring, std::wstring>> elevated_child_environment(
    const std::filesystem::path& system_directory, const std::filesystem::path& windows_directory,
    const std::filesystem::path& temporary);

}  // namespace tv::diagnostics
