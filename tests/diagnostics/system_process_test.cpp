// The system-process runner against the powershell.exe double of the test prefix.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/system_process.hpp"
#include "environment_variable.hpp"
#include "private_windows_directory.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "state_wait.hpp"
#include "test_system_process_settings.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using tv::test::ProgramDouble;
using tv::test::ScratchDir;

// Runs powershell_command and system_process against a double of powershell.exe. A test gives
// ProgramDouble its rules, runs a command, and then compares three views: the returned result,
// what the child received according to fake.calls(), and what new_records() finds in the operation
// log. LogFixture shares one log among the tests of the process and marks where each begins.
// ChildSurroundings adds a user-like environment and process-wide settings, which have to be set
// before the run and are reset in TearDown.
std::string utf8(const std::wstring& text) {
  // The first call has no buffer and answers the size in bytes. Passing the length instead of -1
  // keeps a terminating zero out of the count; an empty text gives size 0 and an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Takes GetSystemDirectoryW or GetSystemWindowsDirectoryW, which share this signature. Their
// return value is the length without the terminating zero, which is just what the string needs.
std::wstring folder(UINT (WINAPI* read)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  return {buffer, read(buffer, MAX_PATH)};
}

// The operation log of this test process, in a data directory of its own.
class LogFixture : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture. The static directory is made the first time
  // only and lives until the program ends, so later suites go on with the same log.
  static void SetUpTestSuite() {
    static ScratchDir data("tv-system-process-data");
    init_log_context(data.path());
  }

  // Counts the records already there, as the log is shared. If earlier tests left 2 and this one
  // adds 2, new_records() returns the last 2 of 4.
  void SetUp() override { mark_ = system_process_records().size(); }

  // The records of stages beginning "system_process" written since the test began.
  std::vector<json> new_records() const {
    // The minimum keeps the start within the vector if the log now yields fewer records than were
    // marked; the result is then empty.
    auto all = system_process_records();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end()};
  }

 private:
  static std::vector<json> system_process_records() {
    std::vector<json> records;
    const auto facts = log_context_facts();
    if (!facts || !facts->log_directory) return records;
    std::ifstream file(*facts->log_directory / "operations.jsonl");
    std::string line;
    while (std::getline(file, line)) {
      // Parsing without exceptions turns a broken or half-written line into a discarded value,
      // which the next line skips.
      json record = json::parse(line, nullptr, false);
      // rfind from position 0 tests for a prefix, so stages such as system_process_spawn and
      // system_process_surroundings are kept too.
      if (!record.is_discarded() && record.value("stage", "").rfind("system_process", 0) == 0) records.push_back(record);
    }
    return records;
  }

  std::size_t mark_ = 0;
};

using SystemProcess = LogFixture;

// SystemRoot and WINDIR name the system's Windows directory, also where
// GetWindowsDirectoryW answers a folder of the user's own.
TEST(PowerShellCommand, SystemPowerShellWithEncodedScriptAndFixedEnvironment) {
  ScratchDir user("tv-user-profile");
  const tv::test::PrivateWindowsDirectory session_host(user / "WINDOWS");
  const std::wstring system = folder(GetSystemDirectoryW);
  // The expected value must come from GetSystemWindowsDirectoryW, since GetWindowsDirectoryW now
  // answers the private folder.
  const std::wstring windows = folder(GetSystemWindowsDirectoryW);
  SystemCommand command = powershell_command(L"Get-Date");
  EXPECT_EQ(command.program, fs::path(system) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
  EXPECT_EQ(command.working_directory, fs::path(system));
  // The last argument is the script as UTF-16LE in Base64: "Ge" is 47 00 65 00, whose first three
  // bytes give "RwBl". Eight characters make 16 bytes, one more than a multiple of three, hence
  // the "==" at the end.
  EXPECT_EQ(command.arguments,
            (std::vector<std::wstring>{L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-EncodedCommand", L"RwBlAHQALQBEAGEAdABlAA=="}));
  command.set_environment(L"TESSARIN_PATH", L"x");
  command.set_environment(L"windir", L"replaced");  // names compare without case
  const std::vector<std::pair<std::wstring, std::wstring>> expected{
      {L"PSModulePath", (fs::path(system) / L"WindowsPowerShell" / L"v1.0" / L"Modules").native()},
      {L"SystemRoot", windows},
      {L"TESSARIN_PATH", L"x"},
      {L"windir", L"replaced"}};
  // Compares order and spelling as well as values. Setting windir must replace the entry of that
  // name, not add a second one, and the spelling given last stays.
  EXPECT_EQ(command.environment, expected);
}

TEST_F(SystemProcess, ScriptTextAndInputsReachPowerShellIntact) {
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"},
                   {"match", "Get-检查"},
                   {"stdout_hex", "efbbbfe580bc0d0a"},  // byte-order mark, "值", CR LF
                   {"stderr", "  warning  \n"}}});
  // Mixes characters outside ASCII, an emoji that takes two UTF-16 units, and quotes, "#" and "$",
  // which a plain command line could alter.
  const std::wstring script = L"Get-检查 -Name 'Ünïcödé \U0001F600' # $env:TESSARIN_INPUT";
  SystemCommand command = powershell_command(script);
  command.set_environment(L"TESSARIN_INPUT", L"中文 值");
  auto result = system_process(command, 20s);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The byte-order mark and the line end are gone; standard error has likewise lost the blanks at
  // both ends.
  EXPECT_EQ(result->stdout_text, "值");
  EXPECT_EQ(result->stderr_text, "warning");
  EXPECT_TRUE(result->success);

  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u) << "the powershell.exe double did not answer";
  // The double reports the script decoded, while args below still holds the encoded form, so both
  // ends of the encoding are checked.
  EXPECT_EQ(calls[0]["script"], utf8(script));
  EXPECT_EQ(calls[0]["args"], (json{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                    utf8(command.arguments.back())}));
  EXPECT_EQ(calls[0]["env"]["TESSARIN_INPUT"], "中文 值");
  EXPECT_EQ(calls[0]["env"]["PSModulePath"], utf8(folder(GetSystemDirectoryW)) + "\\WindowsPowerShell\\v1.0\\Modules");
  EXPECT_EQ(calls[0]["env"]["SystemRoot"], utf8(folder(GetSystemWindowsDirectoryW)));
  EXPECT_EQ(calls[0]["env"]["WINDIR"], utf8(folder(GetSystemWindowsDirectoryW)));
  EXPECT_TRUE(calls[0]["env"].contains("PATH")) << "the rest of the environment is passed on";
  EXPECT_EQ(calls[0]["cwd"], utf8(folder(GetSystemDirectoryW)));
  EXPECT_EQ(calls[0]["stdin"], "char") << "standard input is the null device";

  const auto records = new_records();
  // A run writes two records, one at its start and one for its end; the other tests rely on this
  // when they read index 1.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["outcome"], "started");
  EXPECT_EQ(records[1]["outcome"], "completed");
  EXPECT_EQ(records[1]["exit_code"], 0);
}

TEST_F(SystemProcess, NonZeroExitIsReturnedNotFailed) {
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"}, {"stdout", "partial"}, {"exit_code", 1}}});
  auto result = system_process(powershell_command(L"exit 1"), 20s);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->stdout_text, "partial");
  // The exit code does not make the call fail: the caller gets the output and judges success
  // itself. The log, in contrast, records the same run as failed.
  EXPECT_FALSE(result->success);
  const auto records = new_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["stage"], "system_process");
  EXPECT_EQ(records[1]["outcome"], "failed");
  EXPECT_EQ(records[1]["exit_code"], 1);
}

TEST_F(SystemProcess, OnlyTheFirst64KiBOfOutputAreReadBack) {
  ProgramDouble fake;
  // 16 bytes times 6400 are 102400, more than is read back but well below the 1 MiB at which a
  // child is stopped, so the run itself succeeds.
  fake.set_rules({{{"program", "powershell"}, {"stdout_repeat", {{"text", "0123456789abcdef"}, {"count", 6400}}}}});  // 100 KiB
  auto result = system_process(powershell_command(L"big"), 20s);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->stdout_text.size(), 65536u);
  // 65536 is 4096 whole patterns, so the cut falls between two of them and the last 16 bytes must
  // be one complete pattern.
  EXPECT_EQ(result->stdout_text.substr(65520), "0123456789abcdef");
}

TEST_F(SystemProcess, SleepingChildIsStoppedAtTheTimeLimit) {
  ScratchDir dir;
  const fs::path marker = dir / "finished";
  ProgramDouble fake;
  // The child sleeps longer than the one second it is allowed and touches the marker only
  // afterwards.
  fake.set_rules({{{"program", "powershell"}, {"sleep_ms", 2500}, {"touch", marker.string()}}});
  const auto start = std::chrono::steady_clock::now();
  auto result = system_process(powershell_command(L"Start-Sleep 30"), 1s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "系统检查超时，请重试");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  // Had the child survived, it would leave the marker after its sleep.
  std::this_thread::sleep_for(2500ms);
  // At least 3.5 seconds have passed since the start, while a surviving child would have touched
  // the marker after about 2.5.
  EXPECT_FALSE(fs::exists(marker)) << "the child still ran after the time-out";
  const auto records = new_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["outcome"], "timeout");
}

TEST_F(SystemProcess, FloodingChildIsStoppedAtTheOutputCap) {
  ProgramDouble fake;
  // After its 2 MiB the child would sleep 20 seconds, and the time limit is 60. An end within 10
  // seconds can therefore come neither from the child nor from the time limit.
  fake.set_rules({{{"program", "powershell"}, {"flood_stdout_bytes", 2 * 1024 * 1024}, {"sleep_ms", 20000}}});
  const auto start = std::chrono::steady_clock::now();
  auto result = system_process(powershell_command(L"flood"), 60s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "系统检查输出异常，已停止");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const auto records = new_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["outcome"], "output_limit");
}

TEST_F(SystemProcess, ChildThatEndsAfterOverrunningTheCapStillFails) {
  ProgramDouble fake;
  // Writes 1 MiB and one byte, then exits at once: the sizes are looked at before
  // the end of the child is.
  fake.set_rules({{{"program", "powershell"}, {"flood_stdout_bytes", 1024 * 1024 + 1}}});
  auto result = system_process(powershell_command(L"flood and exit"), 60s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "系统检查输出异常，已停止");
  EXPECT_EQ(new_records().back()["outcome"], "output_limit");
}

TEST_F(SystemProcess, ChildThatCannotStart) {
  ScratchDir dir;
  // The first program is a path with no file behind it, the second an empty path. The caller sees
  // the same text for both; only the log tells them apart.
  for (const fs::path& program : {dir / "missing.exe", fs::path()}) {
    SystemCommand command;
    command.program = program;
    auto result = system_process(command, 5s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "无法运行系统检查，请检查应用权限");
  }
  const auto records = new_records();
  // Two runs with two records each, so indexes 1 and 3 are the ends. The missing file carries
  // Windows error 2, file not found, while the empty path is recorded by its error kind.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1]["stage"], "system_process_spawn");
  EXPECT_EQ(records[1]["outcome"], "failed");
  EXPECT_EQ(records[1]["os_error"], 2);
  EXPECT_EQ(records[3]["stage"], "system_process_spawn");
  EXPECT_EQ(records[3]["error_kind"], "InvalidInput");
}

}  // namespace
}  // namespace tv::diagnostics

namespace tv::diagnostics {
namespace {

// The output files lie in the user's temporary folder, also when the run is
// elevated: while the child runs, no other opener can write them.
TEST_F(SystemProcess, TheOutputFilesCannotBeWrittenByAnyoneElseWhileTheChildRuns) {
  wchar_t temp[MAX_PATH + 1];
  // Arguments are evaluated before the constructor runs, so temp is already filled when the string
  // reads it with the returned length.
  const fs::path directory(std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)));
  const auto output_files = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory))
      if (entry.path().filename().wstring().starts_with(L"tv-system-process-")) found.insert(entry.path());
    return found;
  };
  // Taken before the run starts, so that files of other runs in the same folder are not mistaken
  // for this one's.
  const auto before = output_files();
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"}, {"sleep_ms", 30000}}});
  std::expected<ProcessOutput, std::string> result;
  // The child would sleep 30 seconds, so the run ends by its 6 second limit. The search below
  // gives up after 5, while the files should still be held.
  std::thread run([&] { result = system_process(powershell_command(L"Start-Sleep 30"), 6s); });
  // This run's two files, once both are there.
  std::vector<fs::path> outputs;
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (outputs.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    // Each round lists the folder anew; without this, a file found twice would count as two.
    outputs.clear();
    for (const auto& path : output_files())
      if (!before.contains(path)) outputs.push_back(path);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(outputs.size(), 2u);
  for (const auto& output : outputs) {
    // Shares reading, writing and deleting, so a refusal cannot stem from this call's own share
    // flags.
    HANDLE writer = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << output.string();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
  // result is written on the other thread and may be read only after this join.
  run.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "系统检查超时，请重试");
}

}  // namespace
}  // namespace tv::diagnostics

namespace tv::diagnostics {
namespace {

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The names of the recorded variables that are `name` when case is ignored.
std::vector<std::string> names_like(const json& variables, std::string name) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of UTF-8 text can be.
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<std::string> names;
  for (const auto& [recorded, value] : variables.items())
    if (upper(recorded) == upper(name)) names.push_back(recorded);
  // Variables that differ only in case all appear here. A result of exactly {"TMP"} thus proves
  // both that there is one and that it has this spelling.
  return names;
}

// The names of this process's own variables, as written in its block.
std::set<std::wstring> own_variable_names() {
  std::set<std::wstring> names;
  if (LPWCH block = GetEnvironmentStringsW()) {
    // The block is a row of zero-terminated entries that ends with an empty one; each step skips
    // the text and its zero.
    for (LPWCH entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring_view line(entry);
      // The search starts at 1 because Windows keeps entries that begin with "=", such as
      // "=C:=C:\dir". Its name is then "=C:", not an empty string; for "Path=x" the result is
      // "Path".
      names.emplace(line.substr(0, line.find(L'=', 1)));
    }
    FreeEnvironmentStringsW(block);
  }
  return names;
}

// The surroundings a child is started with, with this process's own set to the
// user's kind of values first: its temporary folder and a PATH with a folder of the
// user's in it.
class ChildSurroundings : public LogFixture {
 protected:
  // These settings outlast a test. The hooks also capture locals of the test body by reference, so
  // one left in place would refer to variables that no longer exist.
  void TearDown() override {
    tv::test::set_children_elevated(std::nullopt);
    tv::test::set_child_temporary_owner_kept(false);
    tv::test::set_child_temporary_hook(nullptr);
  }

  // Must stay the first member, since the initialisers below use its path. Members are destroyed
  // in reverse order, so the folder also outlives the variables that point to it.
  ScratchDir user_{"tv-user-temp"};
  const std::wstring user_path_ = user_.path().wstring() + L";" + folder(GetSystemDirectoryW);
  tv::test::ScopedEnvironmentVariable temp_{L"TEMP", user_.path().wstring()};
  tv::test::ScopedEnvironmentVariable tmp_{L"TMP", user_.path().wstring()};
  tv::test::ScopedEnvironmentVariable path_{L"PATH", user_path_};
};

// Elevated, the child gets a new folder under the Windows directory's Temp as TEMP
// and TMP, removed with what the child left in it once the child has ended, and
// only the system folders as PATH: one variable of each name, ours, though the
// user's names are written "Path" and "tmp", and the system's Windows directory,
// though GetWindowsDirectoryW answers a folder of the user's own.
TEST_F(ChildSurroundings, AnElevatedChildGetsAProtectedTemporaryFolderAndTheSystemFoldersOnly) {
  const tv::test::ScopedEnvironmentVariable user_tmp(L"tmp", user_.path().wstring());
  const tv::test::ScopedEnvironmentVariable user_path(L"Path", user_path_);
  const auto names = own_variable_names();
  // Without these spellings in force, the later check for a single TMP and PATH would prove
  // nothing about replacing the user's names.
  ASSERT_TRUE(names.contains(L"tmp") && names.contains(L"Path") && !names.contains(L"TMP") && !names.contains(L"PATH"))
      << "the user's surroundings to start from";
  const tv::test::PrivateWindowsDirectory session_host(user_ / "WINDOWS");
  tv::test::set_children_elevated(true);
  std::mutex lock;  // the folder is made on the runner's thread
  fs::path made;
  tv::test::set_child_temporary_hook([&](const fs::path& folder) {
    std::lock_guard guard(lock);
    made = folder;
  });
  // Copies the path under the lock, so the polling below never reads it while the hook is writing.
  const auto made_folder = [&] {
    std::lock_guard guard(lock);
    return made;
  };
  // The child is held until this file exists, which leaves time to look into its folder before the
  // run ends and removes it.
  const fs::path release = user_ / "release";
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"}, {"litter_temp", true}, {"hold_until", release.string()}}});
  std::expected<ProcessOutput, std::string> result;
  std::thread run([&] { result = system_process(powershell_command(L"Expand-Archive -DestinationPath $env:TEMP"), 60s); });
  // What the child left there, while it still runs.
  const auto deadline = std::chrono::steady_clock::now() + tv::test::state_wait_limit;
  const auto littered = [&] {
    const fs::path folder = made_folder();
    // Until the hook has run the path is empty, and joining to it would look in the current
    // directory instead.
    return !folder.empty() && fs::exists(folder / "litter" / "file.txt") && fs::exists(folder / "readonly.txt");
  };
  while (!littered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The finding is only stored here. Releasing the child and joining the thread come before any
  // ASSERT, because a failed ASSERT leaves the test and destroying a joinable std::thread ends the
  // program.
  const bool child_wrote = littered();
  tv::test::write_file(release, "");
  run.join();
  ASSERT_TRUE(child_wrote) << "the child wrote into its temporary folder";
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->success);

  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  for (const char* name : {"TEMP", "TMP", "PATH"})
    EXPECT_EQ(names_like(calls[0]["env"], name), std::vector<std::string>{name}) << calls[0]["env"];
  EXPECT_EQ(calls[0]["env"]["TEMP"], utf8(made.wstring()));
  EXPECT_EQ(calls[0]["env"]["TMP"], utf8(made.wstring()));
  // Compared in lower case, as Windows paths may differ in case and still name the same folder.
  EXPECT_EQ(lower(made.parent_path().wstring()), lower(folder(GetSystemWindowsDirectoryW) + L"\\Temp"));
  EXPECT_TRUE(made.filename().wstring().starts_with(L"tv-elevated-temp-"));
  EXPECT_FALSE(fs::exists(made)) << "the folder is removed with what the child left in it";

  const std::wstring system = folder(GetSystemDirectoryW);
  const std::set<std::string> system_folders{utf8(system), utf8(folder(GetSystemWindowsDirectoryW)), utf8(system + L"\\Wbem"),
                                             utf8(system + L"\\WindowsPowerShell\\v1.0")};
  std::set<std::string> entries;
  std::stringstream path(calls[0]["env"]["PATH"].get<std::string>());
  // Splits PATH at the semicolons. Being a set, entries ignores order and repeats, but any folder
  // beyond the four expected ones makes the comparison fail.
  for (std::string entry; std::getline(path, entry, ';');) entries.insert(entry);
  EXPECT_EQ(entries, system_folders) << calls[0]["env"]["PATH"];
}

// Unelevated, the child's surroundings are this process's, untouched.
TEST_F(ChildSurroundings, AnUnelevatedChildKeepsTheUsersTemporaryFolderAndPath) {
  tv::test::set_children_elevated(false);
  bool made = false;
  // Here the hook serves only as a witness: made stays false unless a protected folder is created.
  tv::test::set_child_temporary_hook([&](const fs::path&) { made = true; });
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"}}});
  const auto result = system_process(powershell_command(L"Get-Date"), 20s);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["env"]["TEMP"], utf8(user_.path().wstring()));
  EXPECT_EQ(calls[0]["env"]["TMP"], utf8(user_.path().wstring()));
  // The whole PATH is compared, including the user's folder at its front, which an elevated child
  // would not get.
  EXPECT_EQ(calls[0]["env"]["PATH"], utf8(user_path_));
  EXPECT_FALSE(made) << "no protected folder is made";
}

// A protected folder that fails its checks (here: not owned by Administrators or
// SYSTEM) stops the run before any child starts, and goes again.
TEST_F(ChildSurroundings, WithoutAProtectedTemporaryFolderNothingStarts) {
  tv::test::set_children_elevated(true);
  tv::test::set_child_temporary_owner_kept(true);  // Wine reads this user as the owner
  fs::path made;
  // No lock here, unlike above: made is first read after system_process has returned.
  tv::test::set_child_temporary_hook([&](const fs::path& folder) { made = folder; });
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"}}});
  const auto result = system_process(powershell_command(L"Get-Date"), 20s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "无法准备系统检查");
  EXPECT_TRUE(fake.calls().empty()) << "nothing started";
  // Shows that the folder had really been made. With an empty path the next check would pass
  // without testing anything, since an empty path never exists.
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(fs::exists(made)) << "nothing is left behind";
  const auto records = new_records();
  ASSERT_EQ(records.size(), 2u);
  // The stage has its own name, so the log separates a failed preparation from a program that
  // could not be started.
  EXPECT_EQ(records[1]["stage"], "system_process_surroundings");
  EXPECT_EQ(records[1]["outcome"], "failed");
}

}  // namespace
}  // namespace tv::diagnostics
