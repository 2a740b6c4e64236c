// Deployment of the official package with Add-AppxPackage, after the signature and
// identity checks are repeated on the very file that is installed.
#include <chrono>

#include "diagnostics/log.hpp"
#include "diagnostics/system_process.hpp"
#include "installer/deployment.hpp"
#include "installer/installer_identity.hpp"
#include "windows_app/official_package.hpp"
#include "windows_app/offline_package.hpp"

namespace tv::installer {
namespace {

// The path arrives through the environment, so quotes or spaces in it are not parsed as script.
// The marker is written without a line break, because the caller compares the whole output with
// deployed_marker. On failure the output is "FAILED:" with the first eight-digit code in the
// exception, or with nothing after the colon, and the exit code is 1.
constexpr std::wstring_view deployment_script = LR"PS($ErrorActionPreference='Stop'
$ProgressPreference='SilentlyContinue'
try {
  Add-AppxPackage -Path $env:TESSARIN_PACKAGE_FILE -ErrorAction Stop
  [Console]::Out.Write('DEPLOYED')
} catch {
  $code = [regex]::Match([string]$_.Exception, '0x[0-9a-fA-F]{8}')
  [Console]::Out.Write('FAILED:' + $(if ($code.Success) { $code.Value } else { '' }))
  exit 1
}
)PS";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// Each step runs only if the one before it succeeded, so a package that fails the signature or
// identity check never reaches the script. Success means that the final lookup found the
// application, not merely that the script reported it.
std::expected<void, std::string> official_deployment(const std::filesystem::path& package, const download::Component& expected) {
  using namespace std::chrono_literals;
  const auto identity = installer_identity();
  if (!identity) return std::unexpected(identity.error());
  if (!identity->elevated) return fail("需要先完成管理员授权才能安装官方系统服务（0x80073D28）");

  auto facts = windows_app::official_package_signature(package);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (auto matches = windows_app::official_package_identity(*facts, expected); !matches) return matches;

  diagnostics::SystemCommand command = diagnostics::powershell_command(deployment_script);
  command.set_environment(L"TESSARIN_PACKAGE_FILE", package.native());
  diagnostics::log_stage("official_deployment", "started");
  const auto output = diagnostics::system_process(command, 600s);
  // Without an output the result is unknown, as the installation may have taken effect, so the
  // text asks the user to check the state.
  if (!output) {
    diagnostics::log_failure("official_deployment", output.error());
    return fail("系统安装未能确认完成，请点击重试检查与修复确认官方应用状态");
  }
  // Both the exit status and the exact marker are needed; any other output is classified as a
  // failure.
  if (!output->success || output->stdout_text != deployed_marker) {
    const std::string text = classify_deployment_output(output->stdout_text);
    diagnostics::log_failure("official_deployment", text);
    return std::unexpected(text);
  }
  diagnostics::log_stage("official_deployment", "completed");

  const auto registered = windows_app::find_official_executable();
  if (!registered) return std::unexpected(registered.error());
  // The lookup itself worked but found no registration, which is reported apart from a lookup
  // error.
  if (!registered->has_value()) {
    diagnostics::log_stage("official_registration", "missing");
    return fail("系统部署已返回，但官方 Codex 注册未通过检测，请点击重试检查与修复");
  }
  diagnostics::log_stage("official_registration", "verified");
  return {};
}

}  // namespace tv::installer
