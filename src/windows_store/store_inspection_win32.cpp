// The Microsoft Store inspection: one Windows PowerShell run reads the Windows
// version key, the Store policy values, the Store package and five services. It
// changes nothing on the machine.
#include <chrono>

#include "diagnostics/log.hpp"
#include "diagnostics/system_process.hpp"
#include "windows_store/store_facts.hpp"

namespace tv::windows_store {
namespace {

// With the preference 'Stop', cmdlet errors become exceptions, so a failed query reaches the catch
// block, which writes the HRESULT to standard error and exits with 1. The two policy keys are read
// with SilentlyContinue instead, because an absent key just means no block is set there. The @()
// around the package query keeps Count usable for no match as well as for one. The member names in
// the JSON must stay in step with parse_store_facts, which returns none when one is missing.
constexpr std::wstring_view inspection_script = LR"PS($ErrorActionPreference='Stop'
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
try {
  $version = Get-ItemProperty -Path 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
  $blocked = $false
  foreach ($key in @('HKLM:\SOFTWARE\Policies\Microsoft\WindowsStore', 'HKCU:\SOFTWARE\Policies\Microsoft\WindowsStore')) {
    $policy = Get-ItemProperty -Path $key -ErrorAction SilentlyContinue
    if ($null -ne $policy -and ($policy.RemoveWindowsStore -eq 1 -or $policy.DisableStoreApps -eq 1)) { $blocked = $true }
  }
  $package = @(Get-AppxPackage -Name Microsoft.WindowsStore |
    Where-Object { $_.PackageFamilyName -eq 'Microsoft.WindowsStore_8wekyb3d8bbwe' -and -not $_.IsDevelopmentMode } |
    Sort-Object { [version]$_.Version } -Descending | Select-Object -First 1)
  $services = @()
  foreach ($name in @('AppXSvc', 'ClipSVC', 'InstallService', 'wuauserv', 'BITS')) {
    $service = Get-CimInstance -ClassName Win32_Service -Filter "Name='$name'"
    $services += [ordered]@{
      name = $name
      present = [bool]($null -ne $service)
      start_mode = if ($null -ne $service) { [string]$service.StartMode } else { '' }
      status = if ($null -ne $service) { [string]$service.State } else { '' }
    }
  }
  $registered = $package.Count -gt 0
  [ordered]@{
    edition = [string]$version.EditionID
    build = [string]$version.CurrentBuildNumber
    blocked_by_policy = $blocked
    registered = $registered
    family = if ($registered) { [string]$package[0].PackageFamilyName } else { '' }
    status = if ($registered) { [string]$package[0].Status } else { '' }
    services = $services
  } | ConvertTo-Json -Depth 4 -Compress
} catch {
  [Console]::Error.WriteLine('STORE_INSPECT 系统错误 0x' + $_.Exception.HResult.ToString('X8'))
  exit 1
}
)PS";

}  // namespace

// An unhealthy Store is still a successful result here: the caller gets the Facts and decides.
// Errors are kept for a script that could not be run, that failed, or whose output does not parse.
std::expected<Facts, std::string> store_inspection() {
  using namespace std::chrono_literals;
  diagnostics::log_stage("store_inspection", "started");
  const auto output = diagnostics::system_process(diagnostics::powershell_command(inspection_script), 30s);
  if (!output) return std::unexpected(output.error());
  // The script's standard error goes to the log, while the caller gets one fixed sentence to show.
  if (!output->success) {
    diagnostics::log_failure("store_inspection", output->stderr_text);
    return std::unexpected(std::string(text_inspection_failed));
  }
  auto facts = parse_store_facts(output->stdout_text);
  if (!facts) return std::unexpected(std::string(text_facts_malformed));
  diagnostics::log_stage("store_inspection", store_healthy(*facts) ? "ready" : "needs_repair");
  // Dereferencing the optional gives an lvalue, so without the move the strings and the service
  // list would be copied.
  return std::move(*facts);
}

}  // namespace tv::windows_store
