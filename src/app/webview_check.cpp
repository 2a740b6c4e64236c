/*
 * Reads the check script's printed answer into two numbers, decides from them whether the runtime
 * folder needs an access grant, and builds the arguments and the Windows folder with which that
 * grant is run.
 */
#include "app/webview_check.hpp"

#include <nlohmann/json.hpp>

#include "diagnostics/text_encoding.hpp"

namespace tv::app {
namespace {

// A JSON value that is an integer from 0 up; floats, negatives and texts are not.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& document, const char* key) {
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find(key);
  // The parser stores an integer as unsigned when it has no minus sign, so 22631 passes while -1,
  // 1.5 and "120" give none.
  if (found == document.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

std::expected<WebViewCheckFacts, std::string> read_webview_check_output(std::string_view output) {
  // The `false` turns exceptions off: broken or empty text yields a discarded value, tested next.
  const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
  if (document.is_discarded()) return std::unexpected(std::string("无法检查界面组件"));
  const auto build = non_negative_integer(document, "build");
  if (!build) return std::unexpected(std::string("无法确定 Windows 版本"));
  const auto version = non_negative_integer(document, "version");
  if (!version) return std::unexpected(std::string("无法确定界面组件版本"));
  return WebViewCheckFacts{*build, *version};
}

// Build 19045 with version 120 gives true; build 22000 with 120, or 19045 with 119, gives false.
bool needs_package_access_grant(const WebViewCheckFacts& facts) { return facts.build <= 21999 && facts.version >= 120; }

std::vector<std::wstring> package_access_grant_arguments(std::wstring_view runtime_folder) {
  // The asterisk tells icacls that a SID follows, so the command does not depend on localised
  // group names.
  return {std::wstring(runtime_folder), L"/grant", L"*S-1-15-2-2:(OI)(CI)(RX)", L"*S-1-15-2-1:(OI)(CI)(RX)", L"/q"};
}

std::wstring windows_folder_or_default(const std::optional<std::wstring>& system_root) {
  if (!system_root || !diagnostics::valid_utf16(*system_root)) return L"C:\\Windows";
  return *system_root;
}

}  // namespace tv::app
