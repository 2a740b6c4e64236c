// The diagnostics export under Wine: the local snapshot of a data directory and a
// Codex home, the access-list script answered by the PowerShell double, the two
// writes, the reveal, and no credential anywhere in the file.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_export.hpp"
#include "diagnostics/export_test_seam.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/text_encoding.hpp"
#include "log_records.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "stray_explorers.hpp"
#include "unix_link.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::ProgramDouble;
using tv::test::ScratchDir;
using tv::test::StrayExplorers;

// Runs the export, the snapshot and the reveal on scratch folders and judges them by the file
// written, the result returned and the log records added. An export takes a snapshot, writes the
// file with a pending reveal, reveals it, takes a second snapshot and writes again. A failed first
// write fails the export, while a failed reveal or second write is reported inside a successful
// result. A double answers for PowerShell, and the test seam controls how the reveal's thread
// starts and how long it is awaited.
const std::string planted_key = "sk-planted-0123456789abcdefSECRET";

// Each test gets its own Codex home, PowerShell double and mark. The data directory is static, so
// its log keeps growing from one test to the next.
class DiagnosticsExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A local static keeps the folder until the process ends, so the log root given to
    // init_log_context stays valid for every test of the suite. data_ holds just its path.
    static ScratchDir data("tv-diagnostics-data");
    data_ = data.path();
    init_log_context(data_);
    // The key is also put in this process's environment, so an export that copied environment
    // values would be caught. Widening it character by character is correct because it is plain
    // ASCII.
    SetEnvironmentVariableW(L"TV_PLANTED_API_KEY", std::wstring(planted_key.begin(), planted_key.end()).c_str());
  }

  DiagnosticsExportTest() {
    fs::create_directories(home_.path());
    // The key stands once in a TOML comment and once as a JSON value, so copying the contents of
    // either file would show up in the export.
    tv::test::write_file(home_ / "config.toml", "model = \"m\"\n# " + planted_key + "\n");
    tv::test::write_file(home_ / "auth.json", R"({"OPENAI_API_KEY":")" + planted_key + R"("})");
    // Taken last in the constructor: records already in the shared log lie below this index and
    // are left out by new_stages.
    mark_ = records().size();
  }

  static std::vector<Event> records() { return tv::test::read_log(data_ / "logs" / "operations.jsonl"); }
  // Reads the log afresh and returns "stage outcome" for the records from mark_ onward. The index
  // stays right as long as the log is only appended to during the test.
  std::vector<std::string> new_stages() const {
    std::vector<std::string> stages;
    const auto all = records();
    for (std::size_t i = mark_; i < all.size(); ++i) stages.push_back(all[i].stage + " " + all[i].outcome);
    return stages;
  }

  // Makes the double answer PowerShell calls that mention the script's variable. The rule has no
  // use limit, so one call covers both snapshots of an export; a later call replaces the answer,
  // which the bad-input test relies on.
  void acl_answer(const std::string& stdout_text, int exit_code = 0) {
    double_.set_rules(json::array({{{"program", "powershell"}, {"match", "TESSARIN_DIAGNOSTIC_ROOT"},
                                    {"stdout", stdout_text}, {"exit_code", exit_code}}}));
  }

  static inline fs::path data_;
  ScratchDir home_{"tv-diagnostics-home"};
  ProgramDouble double_;
  std::size_t mark_ = 0;
};

// Valid script output that the snapshot must embed unchanged. The second entry describes a file
// that could not be read, with its negative hresult, so that form is carried through too.
const std::string acl_printed =
    R"({"os_version":"10.0.19045.0","default_owner_is_current_user":true,"files":[{"file":"config.toml","readable":true,"owner":"current_user","inheritance_protected":true,"rules":[]},{"file":"auth.json","readable":false,"hresult":-2147024894}]})";

TEST_F(DiagnosticsExportTest, WritesRevealsAndCarriesNoCredential) {
  // Declared before the export, so it is destroyed after everything else in the test, when an
  // explorer.exe started by the reveal may already exist.
  StrayExplorers strays;
  // The shell's answer is awaited however long a busy machine makes it take: the
  // wait's bound is another test's subject.
  struct Unbounded {
    // Tied to an object's lifetime because a failed ASSERT returns from the test at once; the
    // setting would otherwise remain for the tests that follow.
    Unbounded() { export_test_seam::wait_for_reveal_without_bound(true); }
    ~Unbounded() { export_test_seam::wait_for_reveal_without_bound(false); }
  } unbounded;
  acl_answer(acl_printed);
  // A damaged line holding the key in the log, beside well-formed records.
  log_stage("before_export", "completed");
  {
    // The sharing flags let this handle coexist with others open on the log, and append access
    // puts the bytes at its end. OPEN_EXISTING relies on the record logged just before to have
    // created the file.
    HANDLE log = CreateFileW((data_ / "logs" / "operations.jsonl").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    // The closing brace is left out so that the line cannot be parsed. The line feed matters:
    // without it the next record would join this line and be lost with it.
    const std::string damaged = "{\"api_key\":\"" + planted_key + "\"\n";
    DWORD written = 0;
    WriteFile(log, damaged.data(), static_cast<DWORD>(damaged.size()), &written, nullptr);
    CloseHandle(log);
  }

  // The caller's document already has a "diagnostics" entry to show that the snapshot overwrites
  // it, while its version must come through untouched.
  json document = {{"version", "0.1.10"}, {"platform", "windows"}, {"diagnostics", "replaced"}};
  auto result = export_diagnostics(data_, home_.path(), document);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fs::path(result->path), data_ / "diagnostics.json");

  const std::string text = tv::test::read_file(data_ / "diagnostics.json");
  // One search covers every place the key was planted: both configuration files, the environment
  // and the damaged log line.
  EXPECT_EQ(text.find(planted_key), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  const json file = json::parse(text);
  EXPECT_EQ(text, file.dump(2));  // two-space form, keys sorted
  EXPECT_EQ(file["version"], "0.1.10");

  // Wine's shell answers the selection request either with S_FALSE, a success
  // code (it starts an explorer.exe), or, once the prefix's desktop process that
  // served the shell's window list has been ended under it, with 0x800706BA.
  // Each answer must be reported as such.
  EXPECT_EQ(result->export_warning, std::nullopt);
  const json& manager = file["file_manager"];
  EXPECT_EQ(manager["stage"], "file_manager_select_file");
  // The file and the returned result have to tell the same story, whichever answer the shell gave.
  EXPECT_EQ(manager["selected"], result->revealed);
  if (result->revealed) {
    EXPECT_EQ(result->reveal_error, std::nullopt);
    EXPECT_EQ(manager, (json{{"error_hex", nullptr}, {"error_kind", nullptr}, {"os_error", nullptr},
                             {"selected", true}, {"stage", "file_manager_select_file"}}));
  } else {
    ASSERT_TRUE(manager["os_error"].is_number_integer());
    const auto code = manager["os_error"].get<std::int32_t>();
    // A failing HRESULT has its top bit set and is negative as a signed number: 0x800706BA reads
    // as -2147023174.
    EXPECT_LT(code, 0);
    EXPECT_EQ(manager["error_kind"], "Uncategorized");
    EXPECT_EQ(manager["error_hex"], error_hex(code));
    EXPECT_EQ(result->reveal_error, "文件定位失败：file_manager_select_file，系统错误 " + error_hex(code));
  }
  const json& snapshot = file["diagnostics"];
  EXPECT_EQ(snapshot["schema_version"], 2);
  EXPECT_EQ(snapshot["contents_included"], false);
  EXPECT_EQ(snapshot["credentials_included"], false);
  EXPECT_EQ(snapshot["official_home_available"], true);
  EXPECT_EQ(snapshot["legacy_record_present"], false);
  EXPECT_EQ(snapshot["security"], json::parse(acl_printed));
  EXPECT_EQ(snapshot["logger"]["initialized"], true);
  // True because the exported directory is the one given to init_log_context; the tests that use a
  // directory under the home see false here.
  EXPECT_EQ(snapshot["logger"]["same_log_root"], true);
  EXPECT_EQ(snapshot["logger"]["directory_ready"], true);
  EXPECT_EQ(snapshot["logger"]["last_write_error"], nullptr);
  // The damaged line is reported by a fixed text, so its content, the key included, stays out of
  // the export.
  EXPECT_EQ(snapshot["log_read_issues"], json::array({"invalid-log-record-skipped"}));
  // Four files are listed whether or not they exist. An absent one is described by exists false
  // and the system code, here 2 for file not found.
  ASSERT_EQ(snapshot["configuration_files"].size(), 4u);
  EXPECT_EQ(snapshot["configuration_files"][0]["file"], "config.toml");
  EXPECT_EQ(snapshot["configuration_files"][0]["facts"]["exists"], true);
  EXPECT_EQ(snapshot["configuration_files"][2]["facts"]["exists"], false);
  EXPECT_EQ(snapshot["configuration_files"][2]["facts"]["metadata_error"], 2);

  // The second snapshot holds the export's own records; the first write had only
  // the first of them.
  std::vector<std::string> exported;
  for (const json& event : snapshot["events"]) exported.push_back(event["stage"].get<std::string>() + " " + event["outcome"].get<std::string>());
  const std::vector<std::string> expected = {
      "diagnostics_export_write started", "diagnostics_export_write completed", "定位诊断文件 started",
      result->revealed ? "定位诊断文件 completed" : "file_manager_select_file failed"};
  // The shared log may hold records of earlier tests, and other stages may lie between these. The
  // events are therefore filtered to the expected texts and just the last four compared, in order.
  std::vector<std::string> seen;
  for (const auto& stage : exported)
    if (std::find(expected.begin(), expected.end(), stage) != expected.end()) seen.push_back(stage);
  // Guards the step back by four below, which would leave the vector if fewer records were found.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()), expected);
  // The finalize record comes after the second write, too late for that write's own snapshot, so
  // it is looked for in the log itself.
  const auto after = new_stages();
  EXPECT_NE(std::find(after.begin(), after.end(), "diagnostics_export_finalize completed"), after.end());

  // The access-list script got the home through the environment, never in its text.
  const auto calls = double_.calls();
  // One script run for each of the two snapshots.
  ASSERT_EQ(calls.size(), 2u);
  for (const json& call : calls) {
    EXPECT_EQ(call["script"].get<std::string>().find(home_.path().filename().string()), std::string::npos);
    EXPECT_NE(call["env"].dump().find(home_.path().filename().string()), std::string::npos);
  }
}

TEST_F(DiagnosticsExportTest, SnapshotFacesBadInput) {
  // Placed under the home and not in data_, so the cases can delete and damage log files without
  // touching the log that the running logger writes.
  const fs::path scratch_data = home_ / "data";
  const fs::path logs = scratch_data / "logs";
  fs::create_directories(logs);
  // One byte over the limit, the smallest size that must be refused.
  std::string big(diagnostics_log_file_limit + 1, ' ');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> issues;
  };
  // The arrange functions capture by reference and run in the loop below, while logs and big are
  // still alive. The order of the cases matters: the files of the last one are used again after
  // the loop.
  const std::vector<Case> cases = {
      {"no log files", [] {}, {}},
      {"oversized current file",
       [&] { tv::test::write_file(logs / "operations.jsonl", big); },
       {"operations.jsonl: unreadable-or-oversize"}},
      {"directory in place of the previous file",
       [&] { fs::create_directories(logs / "operations.previous.jsonl"); },
       {"operations.previous.jsonl: unreadable-or-oversize"}},
      {"invalid UTF-8 beside a good file",
       [&] {
         // The bad byte discards the whole previous file under one issue. No system call failed,
         // so its code reads None, and the current file beside it is still read.
         tv::test::write_file(logs / "operations.previous.jsonl", "\xff\n");
         Event e;
         e.version = "0.1.10";
         e.operation_id = std::string(43, 'b');
         e.operation = "process";
         e.stage = "kept";
         e.outcome = "completed";
         tv::test::write_file(logs / "operations.jsonl", *serialize_event(e) + "\n");
       },
       {"operations.previous.jsonl: os-error-None"}},
  };
  acl_answer("not json");
  for (const Case& c : cases) {
    // Clears what the case before left behind, so each list of issues comes from one arrangement
    // alone.
    fs::remove_all(logs);
    fs::create_directories(logs);
    c.arrange();
    const json snapshot = diagnostics_snapshot(scratch_data, home_.path());
    EXPECT_EQ(snapshot["log_read_issues"], json(c.issues)) << c.name;
    EXPECT_EQ(snapshot["security"], (json{{"available", false}, {"reason", "parse_failed"}})) << c.name;
    EXPECT_EQ(snapshot["logger"]["same_log_root"], false) << c.name;
  }
  // Nothing was cleared after the last case, so the one event found is its "kept" record.
  EXPECT_EQ(diagnostics_snapshot(scratch_data, home_.path())["events"].size(), 1u);

  // The output is valid JSON, yet the exit code of 1 decides: a failed script's output is not
  // used.
  acl_answer("{}", 1);
  EXPECT_EQ(diagnostics_snapshot(scratch_data, home_.path())["security"],
            (json{{"available", false}, {"reason", "acl_inspection_failed"}}));

  // A Codex home that is a file: every fact is read, nothing fails.
  const fs::path file_home = home_ / "home-file";
  tv::test::write_file(file_home, "x");
  const json on_file = diagnostics_snapshot(scratch_data, file_home);
  EXPECT_EQ(on_file["configuration_files"][0]["facts"]["exists"], false);

  const json without = diagnostics_snapshot(scratch_data, std::nullopt);
  EXPECT_EQ(without["official_home_available"], false);
  // Without a home it is unknown whether a legacy record exists, so the value is null and not
  // false. The configuration files are still listed, with null facts.
  EXPECT_EQ(without["legacy_record_present"], nullptr);
  EXPECT_EQ(without["security"], (json{{"available", false}, {"reason", "official_home_unavailable"}}));
  for (const json& entry : without["configuration_files"]) EXPECT_EQ(entry["facts"], nullptr);

  SetEnvironmentVariableW(L"CODEX_HOME", L"");
  // This snapshot was taken before the variable was set, when the environment could hold anything,
  // so just the key's presence is checked.
  EXPECT_EQ(without.contains("config_location"), true);
  EXPECT_EQ(diagnostics_snapshot(scratch_data, std::nullopt)["config_location"], "CODEX_HOME-or-legacy-default");
  // Passing null removes the variable, which switches the label to the default location and keeps
  // the setting from reaching later tests. Both labels name the kind of location, not an actual
  // path.
  SetEnvironmentVariableW(L"CODEX_HOME", nullptr);
  EXPECT_EQ(diagnostics_snapshot(scratch_data, std::nullopt)["config_location"], "user-home/.codex");
}

TEST_F(DiagnosticsExportTest, RevealRefusesPathsItDoesNotTrust) {
  tv::test::write_file(home_ / "diagnostics.json", "{}");
  tv::test::write_file(home_ / "Diagnostics.JSON", "{}");
  fs::create_directories(home_ / "real");
  tv::test::write_file(home_ / "real" / "diagnostics.json", "{}");
  // The file behind the link is an ordinary one with the right name, so the link in its path is
  // the one ground for refusal.
  tv::test::UnixLink link(home_ / "real", home_ / "linked");
  fs::create_directories(home_ / "folder" / "diagnostics.json");
  struct Case {
    fs::path path;
    std::optional<std::int32_t> os_error;
  };
  // The first five are refused by rule and carry no system code, though a file or folder of that
  // name may well exist. The last has an acceptable form and fails on the system's own answer,
  // code 2.
  const std::vector<Case> cases = {
      {home_ / "Diagnostics.JSON", std::nullopt},
      {home_ / "linked" / "diagnostics.json", std::nullopt},
      {home_ / "folder" / "diagnostics.json", std::nullopt},
      {home_ / "." / "diagnostics.json", std::nullopt},
      {fs::path(L"diagnostics.json"), std::nullopt},
      {home_ / "absent" / "diagnostics.json", 2},
  };
  for (const Case& c : cases) {
    const RevealResult result = reveal_diagnostics_file(c.path);
    EXPECT_FALSE(result.selected) << c.path;
    EXPECT_EQ(result.stage, "file_manager_validate_path") << c.path;
    EXPECT_EQ(result.os_error, c.os_error) << c.path;
    if (!c.os_error) {
      EXPECT_EQ(result.error_kind, "InvalidInput") << c.path;
    }
  }
  const auto stages = new_stages();
  // Each refusal leaves exactly one failed record, so six paths give six.
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "file_manager_validate_path failed"),
            static_cast<std::ptrdiff_t>(cases.size()));
}

TEST_F(DiagnosticsExportTest, FirstWriteFailureNamesNoFolder) {
  const fs::path scratch_data = home_ / "data";
  fs::create_directories(scratch_data);
  tv::test::write_file(scratch_data / "diagnostics.json", "old");
  // The read-only attribute makes the export's first write fail while the old content is still
  // there to compare afterwards.
  ASSERT_TRUE(SetFileAttributesW((scratch_data / "diagnostics.json").c_str(), FILE_ATTRIBUTE_READONLY));
  acl_answer(acl_printed);
  auto result = export_diagnostics(scratch_data, home_.path(), json::object());
  ASSERT_FALSE(result);
  // The home's folder name is part of the target's full path, so finding it in the message would
  // mean that the path was passed on. The bare file name is allowed and expected.
  EXPECT_EQ(result.error().find(home_.path().filename().string()), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("diagnostics.json"), std::string::npos) << result.error();
  const auto stages = new_stages();
  EXPECT_NE(std::find(stages.begin(), stages.end(), "diagnostics_export_write failed"), stages.end());
  // The reveal must not start after a failed write, since the file on disk would be the old one.
  EXPECT_EQ(std::find(stages.begin(), stages.end(), "定位诊断文件 started"), stages.end());
  EXPECT_EQ(double_.calls().size(), 1u);  // no second snapshot
  EXPECT_EQ(tv::test::read_file(scratch_data / "diagnostics.json"), "old");
  // Windows refuses to delete a read-only file, which would hinder clearing the scratch folder.
  SetFileAttributesW((scratch_data / "diagnostics.json").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The reveal's thread cannot start: the record carries the Windows code of the
// refusal, and the export still succeeds.
TEST_F(DiagnosticsExportTest, RevealThreadThatCannotStartIsRecordedWithItsWindowsCode) {
  acl_answer(acl_printed);
  export_test_seam::fail_next_thread_start(ERROR_NOT_ENOUGH_MEMORY);
  auto result = export_diagnostics(data_, home_.path(), json::object());
  // Reset before the first ASSERT, so a refusal that was not used up cannot strike a later test's
  // thread.
  export_test_seam::fail_next_thread_start(std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->revealed);
  // System codes are padded to eight hex digits, so 8 appears as 0x00000008 here and in the file.
  EXPECT_EQ(result->reveal_error, "文件定位失败：file_manager_spawn_thread，系统错误 0x00000008");
  EXPECT_EQ(result->export_warning, std::nullopt);
  const json file = json::parse(tv::test::read_file(data_ / "diagnostics.json"));
  EXPECT_EQ(file["file_manager"], (json{{"error_hex", "0x00000008"}, {"error_kind", "OutOfMemory"}, {"os_error", 8},
                                        {"selected", false}, {"stage", "file_manager_spawn_thread"}}));
  bool logged = false;
  // The loop runs through the whole shared log without stopping, so the newest matching record
  // decides.
  for (const Event& event : records())
    if (event.stage == "file_manager_spawn_thread" && event.outcome == "failed")
      logged = event.os_error == 8 && event.error_kind == "OutOfMemory";
  EXPECT_TRUE(logged);
}

// A file manager that never answers: the export stops waiting for it, reports the
// reveal as not done at the wait, and writes that into the file. The thread, let
// go afterwards, ends on its own and still finds the state it was given.
TEST_F(DiagnosticsExportTest, AFileManagerThatNeverAnswersHoldsTheExportNoLonger) {
  const fs::path scratch_data = home_ / "data";
  fs::create_directories(scratch_data);
  const fs::path target = scratch_data / "diagnostics.json";
  acl_answer(acl_printed);
  // Release sits in the destructor so that a failed ASSERT cannot leave the reveal's thread held.
  struct Held {
    Held() { export_test_seam::hold_reveal_bodies(); }
    ~Held() { export_test_seam::release_reveal_bodies(); }
  };
  // Built in place because a temporary's destructor would release the thread too early. The
  // optional lets the test release it at a chosen moment further down.
  std::optional<Held> held(std::in_place);
  auto result = export_diagnostics(scratch_data, home_.path(), json{{"version", "0.1.10"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->revealed);
  // Giving up the wait is no system failure, so the message has no code and the record has the
  // kind TimedOut with a null os_error.
  EXPECT_EQ(result->reveal_error, "文件定位失败：file_manager_wait_thread");
  EXPECT_EQ(result->export_warning, std::nullopt);
  const json file = json::parse(tv::test::read_file(target));
  EXPECT_EQ(file["file_manager"], (json{{"error_hex", nullptr}, {"error_kind", "TimedOut"}, {"os_error", nullptr},
                                        {"selected", false}, {"stage", "file_manager_wait_thread"}}));
  EXPECT_EQ(file["version"], "0.1.10");
  EXPECT_EQ(double_.calls().size(), 2u) << "both snapshots were taken";
  std::optional<Event> logged;
  for (const Event& event : records())
    if (event.stage == "file_manager_wait_thread" && event.outcome == "failed") logged = event;
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->error_kind, "TimedOut");
  EXPECT_EQ(logged->os_error, std::nullopt);
  const auto stages = new_stages();
  EXPECT_NE(std::find(stages.begin(), stages.end(), "diagnostics_export_finalize completed"), stages.end());

  // The release has to come before the wait below, as the held thread cannot end until then. The
  // export has already returned, so the path reported at the thread's end shows that the thread's
  // state outlived that call.
  held.reset();
  EXPECT_EQ(export_test_seam::wait_for_held_reveal_end(), shell_display_path(target.native()));
}

// Only the second write fails (the file turns read-only while the second snapshot
// is taken): the export succeeds with its warning, and the file keeps the first
// write's "pending".
TEST_F(DiagnosticsExportTest, SecondWriteFailureKeepsTheFirstWriteAndWarns) {
  const fs::path scratch_data = home_ / "data";
  fs::create_directories(scratch_data);
  const fs::path target = scratch_data / "diagnostics.json";
  // The first rule serves one call and is then used up, so the second snapshot falls to the second
  // rule, which also marks the target read-only. That places the change after the first write and
  // before the second.
  double_.set_rules(json::array({
      {{"program", "powershell"}, {"match", "TESSARIN_DIAGNOSTIC_ROOT"}, {"max_uses", 1}, {"stdout", acl_printed}},
      {{"program", "powershell"}, {"match", "TESSARIN_DIAGNOSTIC_ROOT"}, {"stdout", acl_printed},
       {"readonly", utf16_to_utf8_lossy(target.native())}},
  }));
  // The reveal is not what this test looks at: refused at once, no file manager.
  export_test_seam::fail_next_thread_start(ERROR_NOT_ENOUGH_MEMORY);
  auto result = export_diagnostics(scratch_data, home_.path(), json{{"version", "0.1.10"}});
  export_test_seam::fail_next_thread_start(std::nullopt);
  // Cleared before any ASSERT can return, so the file can be deleted whatever the outcome.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->export_warning, "文件已导出，但最后的定位结果未能更新到诊断文件");
  EXPECT_FALSE(result->revealed);
  EXPECT_EQ(double_.calls().size(), 2u) << "both snapshots were taken";
  const json file = json::parse(tv::test::read_file(target));
  // The failed second write must leave the first file whole: it still parses, keeps the version
  // and shows the reveal as pending.
  EXPECT_EQ(file["file_manager"], (json{{"selected", false}, {"stage", "pending"}}));
  EXPECT_EQ(file["version"], "0.1.10");
  const auto stages = new_stages();
  EXPECT_NE(std::find(stages.begin(), stages.end(), "diagnostics_export_write completed"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "diagnostics_export_finalize failed"), stages.end());
  EXPECT_EQ(std::find(stages.begin(), stages.end(), "diagnostics_export_finalize completed"), stages.end());
}

}  // namespace
}  // namespace tv::diagnostics
