// One environment snapshot on a prepared machine as the tests describe it: the
// official app registered, the four tools on PATH (copies of the program double),
// a healthy Microsoft Store, an empty Codex home. `snapshot` builds it once and
// prints where the time went, from the records of the operation log; `floor`
// runs only the two PowerShell checks the snapshot cannot do without.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/environment_snapshot.hpp"
#include "diagnostics/log.hpp"
#include "log_records.hpp"
#include "package_answers.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "store_answers.hpp"
#include "test_relay_settings.hpp"
#include "tool_test_support.hpp"
#include "windows_app/official_package.hpp"
#include "windows_app/package_health.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"snapshot";
  // Relays that do not exist: the snapshot never asks them anything.
  tv::test::set_relay_base_urls("https://relay-primary.invalid/v1", "https://relay-secondary.invalid/v1");
  tv::test::ScratchDir machine("tv-bench-snapshot");
  tv::diagnostics::init_log_context(machine / "data");
  tv::test::ProgramDouble checks;
  fs::create_directories(machine / "app" / "app");
  tv::test::write_file(machine / "app" / "app" / "Codex.exe", "MZ");
  fs::create_directories(machine / "home");
  SetEnvironmentVariableW(L"CODEX_HOME", (machine / "home").c_str());

  json rules = json::array({
      {{"program", "powershell"}, {"match", "STORE_INSPECT"}, {"stdout", tv::test::store_answer(true).dump()}},
      {{"program", "powershell"}, {"match", "Get-AppxPackage -Name OpenAI.Codex"},
       {"stdout", json::array({tv::test::registration_row(machine / "app")}).dump()}},
  });
  const auto tools = tv::runtime::test_tools::install_working_tools(machine.path(), "tool-");
  for (const auto& rule : tools.rules) rules.push_back(rule);
  checks.set_rules(rules);
  SetEnvironmentVariableW(L"PATH", tools.path.c_str());

  const auto start = std::chrono::steady_clock::now();
  if (mode == L"floor") {
    (void)tv::windows_app::find_official_executable();
    (void)tv::windows_store::store_inspection();
  } else {
    const auto snapshot = tv::app::build_snapshot(std::nullopt);
    if (snapshot.codex.state != "ready" || snapshot.tools.state != "ready") {
      std::fprintf(stderr, "machine not as described: %s %s\n", snapshot.codex.detail.c_str(), snapshot.tools.detail.c_str());
      return 1;
    }
  }
  const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (mode == L"breakdown") {
    // Each record's distance from the one before: the time spent reaching it.
    const auto records = tv::test::read_log(machine / "data" / "logs" / "operations.jsonl");
    std::uint64_t previous = records.empty() ? 0 : records.front().timestamp_ms;
    for (const auto& record : records) {
      std::printf("%6llu ms  %s %s\n", static_cast<unsigned long long>(record.timestamp_ms - previous),
                  record.stage.c_str(), record.outcome.c_str());
      previous = record.timestamp_ms;
    }
    const auto calls = checks.calls();
    const auto powershell = std::count_if(calls.begin(), calls.end(), [](const json& c) { return c["program"] == "powershell"; });
    std::printf("total %lld ms; PowerShell runs %lld, tool program runs %lld\n", static_cast<long long>(total.count()),
                static_cast<long long>(powershell), static_cast<long long>(calls.size()) - powershell);
  }
  return 0;
}
