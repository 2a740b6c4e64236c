// The registration lookup: one Windows PowerShell run that lists the current user's
// registrations of the official package, newest first, then the row rules and a
// look at the executable file the first passing row names.
#include <windows.h>

#include <chrono>

#include "diagnostics/paths.hpp"
#include "diagnostics/system_process.hpp"
#include "windows_app/official_package.hpp"

namespace tv::windows_app {
namespace {

// One malformed registration (no "App" entry, or two) fails the whole script, so
// that a broken newer registration is never passed over for an older one. Versions
// are sorted as versions: as text, 26.9 would come before 26.10.
constexpr std::wstring_view lookup_script = LR"PS($ErrorActionPreference='Stop'
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
$rows = @()
$packages = @(Get-AppxPackage -Name OpenAI.Codex -ErrorAction Stop | Sort-Object { [version]$_.Version } -Descending)
foreach ($p in $packages) {
  $manifest = Get-AppxPackageManifest -Package $p -ErrorAction Stop
  $apps = @($manifest.Package.Applications.Application | Where-Object { $_.Id -eq 'App' })
  if ($apps.Count -ne 1) { throw 'Unexpected application entries' }
  $app = $apps[0]
  $rows += [ordered]@{
    name = [string]$p.Name
    publisher = [string]$p.Publisher
    family = [string]$p.PackageFamilyName
    version = [string]$p.Version
    architecture = [string]$p.Architecture
    status = [string]$p.Status
    signature = [string]$p.SignatureKind
    development = [bool]$p.IsDevelopmentMode
    location = [string]$p.InstallLocation
    app_id = [string]$app.Id
    entry_point = [string]$app.EntryPoint
    executable = [string]$app.Executable
  }
}
ConvertTo-Json -InputObject $rows -Compress -Depth 3
)PS";

bool file_is_missing(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, std::string> find_official_executable() {
  using namespace std::chrono_literals;
  const auto output = diagnostics::system_process(diagnostics::powershell_command(lookup_script), 20s);
  if (!output) return std::unexpected(output.error());
  if (!output->success) return std::unexpected(std::string(text_registration_unreadable));
  auto decision = decide_lookup_output(output->stdout_text);
  if (!decision) return std::unexpected(std::move(decision.error()));
  if (std::holds_alternative<NoRegistration>(*decision)) return std::nullopt;
  if (auto* failure = std::get_if<std::string>(&*decision)) return std::unexpected(std::move(*failure));

  const std::filesystem::path executable(std::get<std::wstring>(*decision));
  // A missing file is named as such, not as an unreadable path.
  if (file_is_missing(executable)) return std::unexpected(std::string(text_executable_missing));
  if (auto checked = diagnostics::check_resource_path(executable, diagnostics::ResourceKind::file); !checked)
    return std::unexpected(std::move(checked.error()));
  const DWORD attributes = GetFileAttributesW(executable.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return std::unexpected(std::string(text_executable_missing));
  return executable;
}

}  // namespace tv::windows_app
