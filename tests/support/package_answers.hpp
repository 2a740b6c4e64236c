/*
 * Builds JSON for tests in which the program double answers for PowerShell. Two functions return
 * the objects a script would print, and two wrap finished output text in a rule. A test can change
 * a returned object, dump it to a string, pass that to the matching rule function and give the
 * rule to ProgramDouble::set_rules in an array.
 */
#pragma once
// Answers of the official package's PowerShell scripts for the program double:
// the signature script's facts and the lookup's registration rows.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "diagnostics/text_encoding.hpp"

namespace tv::test {

inline nlohmann::ordered_json package_facts(const std::string& version = "26.917.6896.0") {
  return {{"name", "OpenAI.Codex"},
          {"version", version},
          {"architecture", "x64"},
          {"publisher", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"},
          {"signer", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"},
          {"minimum_os", "10.0.19041.0"},
          {"os_supported", true}};
}

// The text is passed on unchanged, so a test can also serve broken JSON, or nothing with a nonzero
// exit code.
inline nlohmann::json signature_rule(const std::string& stdout_text, int exit_code = 0) {
  return {{"program", "powershell"}, {"match", "PACKAGE_MANIFEST_INVALID"}, {"stdout", stdout_text}, {"exit_code", exit_code}};
}

// The location goes through UTF-16 to UTF-8 because JSON text is UTF-8, while path::string() on
// Windows would use the code page.
inline nlohmann::ordered_json registration_row(const std::filesystem::path& location) {
  return {{"name", "OpenAI.Codex"},
          {"publisher", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"},
          {"family", "OpenAI.Codex_2p2nqsd0c76g0"},
          {"version", "26.1001.1.0"},
          {"architecture", "x64"},
          {"status", "Ok"},
          {"signature", "Store"},
          {"development", false},
          {"location", diagnostics::utf16_to_utf8_lossy(location.wstring())},
          {"app_id", "App"},
          {"entry_point", "Windows.FullTrustApplication"},
          {"executable", "app\\Codex.exe"}};
}

inline nlohmann::json lookup_rule(const std::string& stdout_text, int exit_code = 0) {
  return {{"program", "powershell"}, {"match", "Get-AppxPackage -Name OpenAI.Codex"}, {"stdout", stdout_text}, {"exit_code", exit_code}};
}

}  // namespace tv::test
