// Microsoft Store repair, run with administrator rights: the installer's Microsoft
// signature, the Store's state, the five services, the installer's silent run from
// a protected copy, and the re-inspection until the Store reads healthy.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "diagnostics/log.hpp"
#include "diagnostics/system_process.hpp"
#include "installer/installer_identity.hpp"
#include "windows_store/protected_installer_win32.hpp"
#include "windows_store/store_facts.hpp"
#include "windows_store/store_repair.hpp"
#include "windows_store/store_repair_limits.hpp"

namespace tv::windows_store {
namespace {

// The path reaches the script through an environment variable, so no character in it can be read
// as PowerShell code, and -LiteralPath keeps brackets from acting as wildcards. The product name
// is checked besides the signer because Microsoft signs many other programs too. The marker is
// written with Write, not WriteLine, since the caller compares the whole output with it.
constexpr std::wstring_view signature_script = LR"PS($ErrorActionPreference='Stop'
try {
  $item = Get-Item -LiteralPath $env:TESSARIN_STORE_INSTALLER
  $signature = Get-AuthenticodeSignature -LiteralPath $item.FullName
  if ($signature.Status -ne 'Valid') { throw 'Store installer signature is not valid' }
  if ($null -eq $signature.SignerCertificate -or $signature.SignerCertificate.Subject -ne 'CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US') { throw 'Store installer signer is not Microsoft' }
  if ($item.VersionInfo.ProductName -ne 'Store Installer') { throw 'Not the Store installer' }
  [Console]::Out.Write('MICROSOFT_STORE_INSTALLER_VERIFIED')
} catch {
  [Console]::Error.WriteLine('STORE_SIGNATURE 系统错误 0x' + $_.Exception.HResult.ToString('X8'))
  exit 1
}
)PS";

// A disabled service cannot be started, so its start type is set to Manual before Start-Service.
// The first error ends the loop: if ClipSVC fails, the output stops at "SERVICE:ClipSVC:started",
// with no completed line for it and no final marker.
constexpr std::wstring_view repair_script = LR"PS($ErrorActionPreference='Stop'
try {
  foreach ($name in @('AppXSvc', 'ClipSVC', 'InstallService', 'wuauserv', 'BITS')) {
    [Console]::Out.WriteLine('SERVICE:' + $name + ':started')
    $service = Get-CimInstance -ClassName Win32_Service -Filter "Name='$name'"
    if ($null -eq $service) { throw ('Service missing: ' + $name) }
    if ($service.StartMode -eq 'Disabled') { Set-Service -Name $name -StartupType Manual }
    Start-Service -Name $name
    [Console]::Out.WriteLine('SERVICE:' + $name + ':completed')
  }
  [Console]::Out.WriteLine('STORE_SERVICES_READY')
} catch {
  [Console]::Error.WriteLine('STORE_SERVICE 系统错误 0x' + $_.Exception.HResult.ToString('X8'))
  exit 1
}
)PS";

constexpr std::string_view text_signature = "Microsoft Store 安装程序的微软签名或产品身份不符，已停止安装";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// Passes the path to the script in the child's environment and accepts the file on two signs
// together, a successful exit and the exact marker. A refusal gives the same sentence whatever the
// cause; the script's own error goes to the log.
std::expected<void, std::string> store_installer_signature(const std::filesystem::path& installer) {
  diagnostics::log_stage("store_installer_signature", "started");
  diagnostics::SystemCommand command = diagnostics::powershell_command(signature_script);
  command.set_environment(L"TESSARIN_STORE_INSTALLER", installer.native());
  const auto output = diagnostics::system_process(command, store_repair_limits().signature_script);
  if (!output) return std::unexpected(output.error());
  if (output->success && output->stdout_text == installer_verified_marker) {
    diagnostics::log_stage("store_installer_signature", "verified");
    return {};
  }
  diagnostics::log_failure("store_installer_signature", output->stderr_text);
  return fail(text_signature);
}

// The steps run from checks that change no service to those that do: elevation, signature,
// protected copy, inspection, service repair, installer, re-inspection. The first failure returns
// its sentence, and services already started or switched to Manual by then are not set back.
std::expected<void, std::string> ensure_microsoft_store(const std::filesystem::path& installer, std::string_view verified_sha256) {
  const StoreRepairLimits limits = store_repair_limits();
  const auto identity = installer::installer_identity();
  if (!identity) return std::unexpected(identity.error());
  if (!identity->elevated) return fail("请先完成管理员授权再安装 Microsoft Store");

  // The result already has this function's return type, so a refusal is passed on unchanged.
  if (auto signed_by_microsoft = store_installer_signature(installer); !signed_by_microsoft) return signed_by_microsoft;
  // From here on only the protected copy is run; the staged file is not looked at again.
  auto copy = ProtectedInstallerCopy::create(installer, verified_sha256);
  // The copy object must stay in scope until the installer has ended, because the command below
  // uses its path and folder.
  if (!copy) {
    diagnostics::log_failure("store_installer_copy", copy.error());
    return std::unexpected(std::move(copy.error()));
  }

  const auto facts = store_inspection();
  if (!facts) return std::unexpected(facts.error());
  // A missing service is sorted out before the repair script runs, since that script can enable
  // and start a service but throws when one does not exist.
  const bool service_absent =
      std::any_of(facts->services.begin(), facts->services.end(), [](const Service& service) { return !service.present; });
  if (facts->blocked_by_policy || service_absent) return std::unexpected(store_status_message(*facts));

  diagnostics::log_stage("store_services_repair", "started");
  const auto repaired = diagnostics::system_process(diagnostics::powershell_command(repair_script), limits.repair_script);
  if (!repaired) return std::unexpected(repaired.error());
  // Progress is logged before the result is judged, so the log of a failed repair still shows
  // which service was reached.
  for (const auto& [stage, outcome] : service_progress(repaired->stdout_text)) diagnostics::log_stage(stage, outcome);
  // Both signs are needed: the exit status, and the marker that the script prints after its loop
  // has gone through all five services.
  if (!repaired->success || !ends_with_marker_line(repaired->stdout_text, services_ready_marker)) {
    diagnostics::log_failure("store_services_repair", repaired->stderr_text);
    return fail("Windows 阻止了应用商店依赖服务的启动；请导出诊断日志检查服务策略或系统组件");
  }
  diagnostics::log_stage("store_services_repair", "completed");

  diagnostics::log_stage("store_silent_install", "started");
  diagnostics::SystemCommand run;
  run.program = copy->path();
  run.arguments = {L"--silent"};
  run.working_directory = copy->folder();
  const auto installed = diagnostics::system_process(run, limits.installer);
  if (!installed) return std::unexpected(installed.error());
  // A successful exit is not yet taken as an installed Store; the inspections below decide that.
  if (!installed->success) {
    diagnostics::log_stage("store_silent_install", "installer_failed");
    return fail("微软官方商店安装程序未能完成静默安装，请导出诊断日志检查网络、系统版本及安装退出码");
  }

  // The Store may become healthy some time after the installer has ended, so it is inspected
  // repeatedly. With the default limits, 12 inspections have 11 pauses of 5 s between them, 55 s
  // of waiting plus the time the inspections themselves take.
  for (int inspection = 1; inspection <= limits.inspections; ++inspection) {
    const auto now = store_inspection();
    // An inspection that fails ends the wait at once; another round follows only when the facts
    // were read but are not healthy yet.
    if (!now) return std::unexpected(now.error());
    if (store_healthy(*now)) {
      diagnostics::log_stage("store_silent_install", "verified");
      return {};
    }
    // No pause follows the last inspection, as nothing would be checked after it.
    if (inspection < limits.inspections) std::this_thread::sleep_for(limits.inspection_interval);
  }
  return fail("Microsoft Store 安装程序已结束，但注册与依赖复查尚未通过；请导出诊断日志后重试");
}

}  // namespace tv::windows_store
