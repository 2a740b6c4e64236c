#include <windows.h>
#include <shlobj.h>

#include "config/codex_home.hpp"
#include "diagnostics/paths.hpp"

namespace tv::config {
namespace {

std::optional<std::wstring> profile_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  std::optional<std::wstring> path;
  if (SUCCEEDED(result) && folder) path = std::wstring(folder);
  CoTaskMemFree(folder);
  return path;
}

// The variable as the system holds it, unpaired surrogates included; none when unset.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> codex_home() {
  auto home = choose_codex_home(profile_folder(), environment_variable(L"CODEX_HOME"),
                                []() -> std::expected<std::wstring, std::string> {
                                  auto data = diagnostics::data_directory();
                                  if (!data) return std::unexpected(data.error());
                                  return data->native();
                                });
  if (!home) return std::unexpected(home.error());
  return std::filesystem::path(std::move(*home));
}

}  // namespace tv::config
