#include "config/codex_home.hpp"

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::config {

using diagnostics::join_windows_path;

std::expected<std::wstring, std::string> choose_codex_home(
    const std::optional<std::wstring>& profile, const std::optional<std::wstring>& codex_home_variable,
    const std::function<std::expected<std::wstring, std::string>()>& data_directory) {
  if (!profile) return std::unexpected(std::string(no_profile_text));
  std::wstring default_home = join_windows_path(*profile, L".codex");
  if (!codex_home_variable || codex_home_variable->empty()) return default_home;

  auto data = data_directory();
  if (!data) return std::unexpected(data.error());
  if (diagnostics::windows_paths_equal(*codex_home_variable, join_windows_path(*data, L"codex-profile"))) return default_home;

  // The home travels as UTF-8 (to the worker, into texts); a value that cannot be
  // converted exactly would name another directory, so it is refused.
  if (!diagnostics::valid_utf16(*codex_home_variable)) return std::unexpected(std::string(codex_home_not_unicode_text));
  if (!diagnostics::windows_path_is_absolute(*codex_home_variable))
    return std::unexpected(std::string(codex_home_not_absolute_text));
  return *codex_home_variable;
}

}  // namespace tv::config
