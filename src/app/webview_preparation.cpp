// WebView2 runtime preparation: the disk checks, the signature check script and the
// access grant, run through the system-process runner.
#include "app/webview_preparation.hpp"

#include <windows.h>

#include <chrono>
#include <optional>

#include "app/webview_check.hpp"
#include "diagnostics/io_error.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/system_process.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using diagnostics::win32::entry_metadata;
using diagnostics::win32::environment_variable;
using diagnostics::win32::is_not_found;

}  // namespace

std::expected<WebViewRuntime, std::string> webview_preparation(const fs::path& executable_path) {
  // A bare file name has an empty parent and a root such as `C:\` has no relative path. Both stop
  // here, because the runtime folder is looked up from the executable's directory.
  if (!executable_path.has_relative_path() || executable_path.parent_path().empty())
    return std::unexpected(std::string("无法确定助手目录"));
  const fs::path directory = executable_path.parent_path();

  const auto folder_facts = entry_metadata((directory / webview_runtime_folder).native());
  if (!folder_facts) {
    // Only a folder that is not there selects the system runtime. Any other read failure is an
    // error, since a delivered runtime may exist behind it.
    if (is_not_found(folder_facts.error())) return SystemWebViewRuntime{};
    return std::unexpected(std::string("无法读取内置界面组件"));
  }

  auto folder = diagnostics::resolve_managed_directory(directory, webview_runtime_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));

  const fs::path runtime_executable = *folder / webview_runtime_executable;
  const auto executable_facts = entry_metadata(runtime_executable.native());
  if (!executable_facts) return std::unexpected(std::string("内置界面组件不完整，请重新打开助手，或重新下载完整程序"));
  // A directory or a link standing under the executable's name is refused before the script gets
  // its path.
  if ((executable_facts->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::unexpected(std::string("内置界面组件路径无效"));

  diagnostics::SystemCommand check = diagnostics::powershell_command(webview_check_script);
  // The path travels in an environment variable and not inside the script text, so quotes or
  // spaces in it cannot change the script.
  check.set_environment(L"TESSARIN_WEBVIEW_FILE", runtime_executable.native());
  auto checked = diagnostics::system_process(check, 60s);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The runner's own errors were passed on above; this is a script that ran and reported failure,
  // as its `throw` is meant to do.
  if (!checked->success) return std::unexpected(std::string("内置界面组件的微软签名验证失败，请重新获取完整助手包"));

  const auto facts = read_webview_check_output(checked->stdout_text);
  if (!facts) return std::unexpected(facts.error());

  // Nothing records an earlier grant, so it is applied again on each call whose facts ask for it.
  if (needs_package_access_grant(*facts)) {
    diagnostics::SystemCommand grant;
    // The full path keeps the program search path from choosing another icacls.
    grant.program = fs::path(windows_folder_or_default(environment_variable(L"SystemRoot"))) / L"System32" / L"icacls.exe";
    grant.arguments = package_access_grant_arguments(folder->native());
    auto granted = diagnostics::system_process(grant, 30s);
    if (!granted) return std::unexpected(std::move(granted.error()));
    if (!granted->success)
      return std::unexpected(std::string("无法准备界面组件读取权限，请检查当前用户应用目录的写入权限后重试"));
  }
  return BundledWebViewRuntime{std::move(*folder)};
}

}  // namespace tv::app
