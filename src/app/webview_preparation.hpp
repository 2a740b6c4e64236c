#pragma once
// Chooses the WebView2 runtime once at start-up, before any window exists: the one
// installed in Windows, or the fixed-version runtime delivered in
// Components/WebView2 beside the executable. A delivered runtime is used only after
// its signature check and, on older Windows builds, after its folder has been opened
// to application packages; once the folder exists, a failure never falls back to
// the system runtime.
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace tv::app {

// No runtime folder beside the executable: the webview uses the system runtime.
struct SystemWebViewRuntime {
  friend bool operator==(const SystemWebViewRuntime&, const SystemWebViewRuntime&) = default;
};

// The delivered runtime is ready. Start-up puts `folder`, exactly as given, into
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
struct BundledWebViewRuntime {
  std::filesystem::path folder;

  friend bool operator==(const BundledWebViewRuntime&, const BundledWebViewRuntime&) = default;
};

using WebViewRuntime = std::variant<SystemWebViewRuntime, BundledWebViewRuntime>;

// `executable_path`: the full path of the running executable. The error is the
// user's text. Blocks while the check script (up to 60 s) and icacls (up to 30 s)
// run.
[[nodiscard]] std::expected<WebViewRuntime, std::string> webview_preparation(
    const std::filesystem::path& executable_path);

}  // namespace tv::app
