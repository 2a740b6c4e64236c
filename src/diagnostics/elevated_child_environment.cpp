/*
 * Joins the system folders into a PATH with the system directory searched first and pairs it with
 * TEMP and TMP, reading nothing from the current environment.
 */
#include "diagnostics/elevated_child_environment.hpp"

namespace tv::diagnostics {

std::vector<std::pair<std::wstring, std::wstring>> elevated_child_environment(
    const std::filesystem::path& system_directory, const std::filesystem::path& windows_directory,
    const std::filesystem::path& temporary) {
  std::wstring path;
  for (const std::filesystem::path& folder : {system_directory, windows_directory, system_directory / L"Wbem",
                                              system_directory / L"WindowsPowerShell" / L"v1.0"}) {
    // Skipped while path is still empty, so that no separator leads the list.
    if (!path.empty()) path.push_back(L';');
    path += folder.wstring();
  }
  return {{L"TEMP", temporary.wstring()}, {L"TMP", temporary.wstring()}, {L"PATH", std::move(path)}};
}

}  // namespace tv::diagnostics
