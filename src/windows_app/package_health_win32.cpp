// The package health script: one Windows PowerShell run over the current user's
// packages of three names.
#include <nlohmann/json.hpp>

#include <chrono>

#include "diagnostics/system_process.hpp"
#include "windows_app/package_health.hpp"

namespace tv::windows_app {
namespace {

// The rows go to ConvertTo-Json through -InputObject and not the pipeline, so that none or a
// single row still prints as an array, the one shape package_health_report accepts. The explicit
// depth keeps the dependency objects inside each row from being flattened to strings. The casts
// turn versions and enumeration values into plain text.
constexpr std::wstring_view health_script = LR"PS($ErrorActionPreference='Stop'
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
$rows = @()
foreach ($name in @('OpenAI.Codex', 'OpenAI.ChatGPT', 'Microsoft.WindowsStore')) {
  foreach ($p in @(Get-AppxPackage -Name $name -ErrorAction Stop)) {
    $dependencies = @()
    foreach ($d in @($p.Dependencies)) {
      if ($null -eq $d) { continue }
      $dependencies += [ordered]@{ name = [string]$d.Name; version = [string]$d.Version; status = [string]$d.Status }
    }
    $rows += [ordered]@{
      name = [string]$p.Name
      family = [string]$p.PackageFamilyName
      version = [string]$p.Version
      status = [string]$p.Status
      signature = [string]$p.SignatureKind
      development = [bool]$p.IsDevelopmentMode
      dependencies = $dependencies
    }
  }
}
ConvertTo-Json -InputObject $rows -Compress -Depth 5
)PS";

}  // namespace

// A package that is not installed is no failure: it simply adds no row, and with no rows at all
// the report has an empty list and both registered flags false. Only a run that cannot be carried
// out, ends without success or prints an unacceptable answer gives an error.
std::expected<nlohmann::json, std::string> package_health() {
  using namespace std::chrono_literals;
  const auto output = diagnostics::system_process(diagnostics::powershell_command(health_script), 20s);
  if (!output) return std::unexpected(output.error());
  if (!output->success) return std::unexpected(std::string("无法读取当前用户的应用包健康诊断"));
  return package_health_report(output->stdout_text);
}

}  // namespace tv::windows_app
