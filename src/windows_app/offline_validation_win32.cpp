// Verification of a package file: its Authenticode signature and manifest identity
// read by Windows PowerShell, then the publisher, the version floor, the size and
// digest, and the identity against the expected component.
#include <windows.h>

#include <chrono>

#include "diagnostics/log.hpp"
#include "diagnostics/system_process.hpp"
#include "download/download_endpoints.hpp"
#include "mirror/mirror_files.hpp"
#include "windows_app/official_package.hpp"
#include "windows_app/offline_package.hpp"

namespace tv::windows_app {
namespace {

namespace fs = std::filesystem;

// The manifest is read only when at most 1 MiB, as XML without document type
// definitions or resolvers, so that a crafted package cannot make the reader fetch
// or expand anything.
constexpr std::wstring_view signature_script = LR"PS($ErrorActionPreference = 'Stop'
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
$path = $env:TESSARIN_PACKAGE_FILE
$signature = Get-AuthenticodeSignature -LiteralPath $path
if ($signature.Status -ne 'Valid') { throw 'PACKAGE_SIGNATURE_INVALID' }
Add-Type -AssemblyName System.IO.Compression.FileSystem
$zip = [IO.Compression.ZipFile]::OpenRead($path)
try {
  $entry = $zip.GetEntry('AppxManifest.xml')
  if ($null -eq $entry -or $entry.Length -gt 1048576) { throw 'PACKAGE_MANIFEST_INVALID' }
  $settings = New-Object System.Xml.XmlReaderSettings
  $settings.DtdProcessing = [Xml.DtdProcessing]::Prohibit
  $settings.XmlResolver = $null
  $stream = $entry.Open()
  try {
    $reader = [Xml.XmlReader]::Create($stream, $settings)
    $document = New-Object System.Xml.XmlDocument
    $document.XmlResolver = $null
    $document.Load($reader)
  } finally {
    $stream.Dispose()
  }
  $identity = $document.SelectSingleNode("/*[local-name()='Package']/*[local-name()='Identity']")
  $family = $document.SelectSingleNode("/*[local-name()='Package']/*[local-name()='Dependencies']/*[local-name()='TargetDeviceFamily']")
  if ($null -eq $identity -or $null -eq $family) { throw 'PACKAGE_MANIFEST_INVALID' }
  $minimum = [string]$family.GetAttribute('MinVersion')
  [ordered]@{
    name = [string]$identity.GetAttribute('Name')
    version = [string]$identity.GetAttribute('Version')
    architecture = [string]$identity.GetAttribute('ProcessorArchitecture')
    publisher = [string]$identity.GetAttribute('Publisher')
    signer = [string]$signature.SignerCertificate.Subject
    minimum_os = $minimum
    os_supported = [bool]([Environment]::OSVersion.Version -ge [version]$minimum)
  } | ConvertTo-Json -Compress
} finally {
  $zip.Dispose()
}
)PS";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// Makes the path absolute, runs the signature script on it and parses what it prints. It returns
// facts only for a file whose signature Windows reports as valid, but whose signature that is
// stays for the caller to decide.
std::expected<PackageFacts, std::string> official_package_signature(const fs::path& package) {
  using namespace std::chrono_literals;
  constexpr std::string_view stage = "official_package_signature";
  diagnostics::log_stage(stage, "started");
  if (package.empty()) return fail("无法定位离线安装包");
  // Asked with no buffer, the function returns the length needed including the terminating null.
  // The second call returns the length without it, so a good result is smaller than the buffer; an
  // equal or larger one means the path no longer fits, as when the current directory changed in
  // between.
  const DWORD length = GetFullPathNameW(package.c_str(), 0, nullptr, nullptr);
  if (length == 0) return fail("无法定位离线安装包");
  std::wstring absolute(length, L'\0');
  const DWORD written = GetFullPathNameW(package.c_str(), length, absolute.data(), nullptr);
  if (written == 0 || written >= length) return fail("无法定位离线安装包");
  // Drops the terminating null, which would otherwise stay in the string as a character.
  absolute.resize(written);

  diagnostics::SystemCommand command = diagnostics::powershell_command(signature_script);
  // The path travels as an environment variable and is not spliced into the script text, so
  // quotes, dollar signs or brackets in a file name cannot change the script. The script reads it
  // with -LiteralPath, which keeps brackets from acting as wildcards.
  command.set_environment(L"TESSARIN_PACKAGE_FILE", absolute);
  const auto output = diagnostics::system_process(command, 120s);
  // An error from the run itself keeps its own text. A run without success gets one fixed sentence
  // below, so the script's separate reasons, a bad signature or a bad manifest, do not reach the
  // caller.
  if (!output) {
    diagnostics::log_failure(stage, output.error());
    return std::unexpected(output.error());
  }
  if (!output->success) {
    diagnostics::log_stage(stage, "failed");
    return fail("官方安装包签名或内容校验未通过，请重新下载或联系管理员");
  }
  auto facts = parse_package_facts(output->stdout_text);
  // Success alone is not enough: the output must also be exactly one object with all seven members
  // of the right type.
  if (!facts) {
    diagnostics::log_stage(stage, "parse_failed");
    return fail("无法读取官方安装包的验证结果");
  }
  diagnostics::log_stage(stage, "verified");
  return std::move(*facts);
}

// Compares strings exactly, so "26.917.6896.0" and "26.917.6896.00" count as different versions.
// The architecture is first translated to the package's own spelling, x86_64 to x64, because the
// component and the package manifest name it differently.
std::expected<void, std::string> official_package_identity(const PackageFacts& facts, const download::Component& expected) {
  constexpr std::string_view stage = "official_package_identity";
  diagnostics::log_stage(stage, "started");
  const auto architecture = package_architecture_of(expected.architecture);
  if (!architecture) return fail("不支持的安装包架构");
  // The signer must equal the manifest's publisher, and that must equal the expected one, so a
  // manifest cannot claim a publisher whose certificate did not sign it. A component without a
  // publisher is a mismatch, never a wildcard.
  if (facts.name != official_package_name || facts.version != expected.version || facts.architecture != *architecture ||
      !expected.publisher || facts.publisher != *expected.publisher || facts.signer != facts.publisher) {
    diagnostics::log_stage(stage, "mismatch");
    return fail("安装包身份、版本或架构与已签名清单不一致");
  }
  // Asked only after the identity holds, so the advice to update Windows is given for the right
  // package and not for some other file.
  if (!facts.os_supported) {
    diagnostics::log_stage(stage, "os_unsupported");
    return std::unexpected("此版本 Codex 需要 Windows " + facts.minimum_os + " 或更高版本");
  }
  diagnostics::log_stage(stage, "verified");
  return {};
}

// Runs the checks in order and stops at the first failure: signature, publisher, version floor,
// size and digest, then identity. The digest, which has to read the whole file, waits until the
// facts have passed the publisher and version checks.
std::expected<download::Component, std::string> official_offline_validation(const fs::path& package) {
  constexpr std::string_view stage = "official_offline_validation";
  diagnostics::log_stage(stage, "started");
  auto facts = official_package_signature(package);
  if (!facts) return std::unexpected(std::move(facts.error()));
  // Comes before the version checks, so that a package from someone else is reported as not
  // official and not merely as too old.
  if (facts->publisher != official_publisher || facts->signer != official_publisher) {
    diagnostics::log_stage(stage, "publisher_mismatch");
    return fail("这个离线包不是已验证发布者提供的官方 Codex");
  }
  const auto version = parse_dotted_version(facts->version);
  if (!version) return fail("安装包版本无效");
  if (!meets_version_floor(*version)) {
    diagnostics::log_stage(stage, "version_rejected");
    return fail("这个 Codex 离线包版本过旧，请从镜像下载新版");
  }
  std::error_code error;
  // The error_code form reports a vanished or unreadable file as a value; the plain overload would
  // throw through a function that promises an expected.
  const std::uint64_t bytes = fs::file_size(package, error);  // follows links
  if (error) return fail("无法读取离线包");
  auto digest = mirror::hash_installer_file(package);
  if (!digest) return std::unexpected(std::move(digest.error()));

  // The component is described from the package itself, since a picked file comes with no manifest
  // entry to compare against. Version and publisher therefore match by construction in the
  // identity call below, which effectively tests the name, the architecture and the minimum
  // Windows version.
  download::Component component;
  component.id = "codex-desktop";
  component.version = facts->version;
  component.platform = "windows";
  // Fixed, not taken from the facts: a correctly signed arm64 package is refused by the identity
  // check, because x86_64 stands for x64 there.
  component.architecture = "x86_64";
  component.url = std::string(download::codex_mirror_url());
  component.bytes = bytes;
  component.sha256 = std::move(*digest);
  component.publisher = std::string(official_publisher);
  if (auto identity = official_package_identity(*facts, component); !identity) return std::unexpected(std::move(identity.error()));
  diagnostics::log_stage(stage, "completed");
  return component;
}

}  // namespace tv::windows_app
