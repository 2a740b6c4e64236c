#pragma once
// The pure parts of preparing the delivered WebView2 runtime: the check script, the
// reading of its answer, the rule for opening the runtime folder to application
// packages, and the icacls command line that does it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::app {

// Relative to the executable's directory.
inline constexpr std::wstring_view webview_runtime_folder = L"Components/WebView2";
inline constexpr std::wstring_view webview_runtime_executable = L"msedgewebview2.exe";

// Checks the Microsoft Authenticode signature of the file named by
// TESSARIN_WEBVIEW_FILE (throwing when it is not valid) and prints the Windows
// build and the file's major version as one line of compact JSON.
inline constexpr std::wstring_view webview_check_script =
    L"$ErrorActionPreference='Stop'; $ProgressPreference='SilentlyContinue';\n"
    L"[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);\n"
    L"$s=Get-AuthenticodeSignature -LiteralPath $env:TESSARIN_WEBVIEW_FILE;\n"
    L"if($s.Status -ne 'Valid' -or $s.SignerCertificate.Subject -ne 'CN=Microsoft Corporation, O=Microsoft Corporation, "
    L"L=Redmond, S=Washington, C=US'){throw 'INVALID_RUNTIME_SIGNATURE'};\n"
    L"[ordered]@{build=[Environment]::OSVersion.Version.Build;version=(Get-Item -LiteralPath "
    L"$env:TESSARIN_WEBVIEW_FILE).VersionInfo.FileMajorPart}|ConvertTo-Json -Compress";

struct WebViewCheckFacts {
  std::uint64_t build = 0;    // Windows build number
  std::uint64_t version = 0;  // major part of the runtime executable's file version

  friend bool operator==(const WebViewCheckFacts&, const WebViewCheckFacts&) = default;
};

// The script's standard output: a JSON object whose `build` and `version` are
// non-negative integers (other keys are ignored), or the user's text.
[[nodiscard]] std::expected<WebViewCheckFacts, std::string> read_webview_check_output(std::string_view output);

// Runtime 120 and later sandbox their processes as application packages; before
// Windows 11 (build 22000) those cannot read the fixed-version folder unless it is
// granted to them.
[[nodiscard]] bool needs_package_access_grant(const WebViewCheckFacts& facts);

// icacls arguments giving all restricted application packages and all application
// packages read and execute on the folder, inherited by files and subfolders.
[[nodiscard]] std::vector<std::wstring> package_access_grant_arguments(std::wstring_view runtime_folder);

// The value of SystemRoot, or "C:\Windows" when it is unset or not valid UTF-16.
[[nodiscard]] std::wstring windows_folder_or_default(const std::optional<std::wstring>& system_root);

}  // namespace tv::app
