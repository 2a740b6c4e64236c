// The Codex home chosen from the profile folder, CODEX_HOME and the data directory:
// an answer is the default home or an absolute, well-formed CODEX_HOME.
#include "config/codex_home.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"
#include "support.hpp"

using namespace tv::config;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [profile, variable, data_directory] = tv::fuzz::split<3>(tv::fuzz::text(data, size));
  const std::wstring profile_text = tv::fuzz::wide(profile);
  const std::wstring variable_text = tv::fuzz::wide(variable);
  const std::wstring data_text = tv::fuzz::wide(data_directory);
  // Set by the callback below, which captures it by reference, so the target can see whether the
  // lookup ran.
  bool data_asked = false;
  const auto home = choose_codex_home(profile_text, variable_text, [&]() -> std::expected<std::wstring, std::string> {
    data_asked = true;
    // An empty third text stands for a failed lookup, so the fuzzer reaches that path as well.
    if (data_text.empty()) return std::unexpected(std::string("无法定位数据目录"));
    return data_text;
  });
  // Checked before the result is looked at, so it holds for refusals too. It works both ways: a
  // set variable must cause the lookup, an empty one must not.
  check(data_asked == !variable_text.empty(), "the data directory is asked for only when CODEX_HOME is set");
  if (!home) return 0;
  const std::wstring default_home = tv::diagnostics::join_windows_path(profile_text, L".codex");
  // When CODEX_HOME is spelled exactly like the default home, the two cannot be told apart here
  // and the checks below are skipped.
  if (*home != default_home) {
    check(*home == variable_text, "a home other than the default is CODEX_HOME itself");
    check(tv::diagnostics::valid_utf16(*home) && tv::diagnostics::windows_path_is_absolute(*home),
          "CODEX_HOME is taken only when well-formed and absolute");
  }
  check(choose_codex_home(std::nullopt, variable_text, [] { return std::wstring(L"C:\\x"); }).error() == no_profile_text,
        "no profile folder, no home");
  return 0;
}
