/*
 * Collects the profile folder and CODEX_HOME from Windows and leaves the choice between them to
 * choose_codex_home.
 */
#include <windows.h>
#include <shlobj.h>

#include "config/codex_home.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::config {
namespace {

std::optional<std::wstring> profile_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  std::optional<std::wstring> path;
  if (SUCCEEDED(result) && folder) path = std::wstring(folder);
  // The buffer belongs to the caller even when the call fails; CoTaskMemFree accepts null, so no
  // branch is needed.
  CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> codex_home() {
  auto home = choose_codex_home(profile_folder(), diagnostics::win32::environment_variable(L"CODEX_HOME"),
                                []() -> std::expected<std::wstring, std::string> {
                                  // Handed over as a callable, so that a failing data directory
                                  // cannot spoil a home that does not depend on it.
                                  auto data = diagnostics::data_directory();
                                  if (!data) return std::unexpected(data.error());
                                  return data->native();
                                });
  if (!home) return std::unexpected(home.error());
  return std::filesystem::path(std::move(*home));
}

}  // namespace tv::config
