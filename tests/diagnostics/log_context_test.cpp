// The process-wide log context and the logging calls. The context exists once per
// process and CTest runs every case in a process of its own; a case that needs a
// fresh context skips itself when run after another one in the same process.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <thread>

#include "diagnostics/log.hpp"
#include "diagnostics/log_file.hpp"
#include "diagnostics/random_id.hpp"
#include "log_test_support.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace tv::diagnostics;
using tv::test::read_log;
using tv::test::ScratchDir;
namespace fs = std::filesystem;

// GTEST_SKIP returns from the enclosing function, so this has to stand in the test body itself,
// ahead of init_log_context.
#define REQUIRE_FRESH_CONTEXT() \
  if (log_context_facts()) GTEST_SKIP() << "needs a process of its own"

fs::path log_file(const fs::path& data) { return data / L"logs" / L"operations.jsonl"; }

// Keeps the order of the records, so comparing the result with a list checks order and count as
// well as names.
std::vector<std::string> stages_of(const std::vector<Event>& records) {
  std::vector<std::string> stages;
  for (const auto& r : records) stages.push_back(r.stage);
  return stages;
}

TEST(LogContext, CallsBeforeItExistsDoNothingAndRecordsAfterBelongToTheProcess) {
  REQUIRE_FRESH_CONTEXT();
  ScratchDir scratch;
  const fs::path data = scratch / L"Tessarin" / L"Velowyn";
  log_stage("too_early", "started");
  log_failure("too_early", "失败");
  log_progress("too_early", 1, 2);
  EXPECT_FALSE(log_context_facts().has_value());
  // The early calls must not create the data directory either; it appears with init_log_context.
  EXPECT_FALSE(fs::exists(data));

  init_log_context(data);
  auto facts = log_context_facts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->data_directory, data);
  EXPECT_EQ(facts->log_directory, data / L"logs");
  EXPECT_EQ(facts->session_id.size(), 43u);
  EXPECT_FALSE(facts->last_write_failure.has_value());

  const auto before = std::chrono::system_clock::now();
  log_stage("process_start", "application");
  const auto records = read_log(log_file(data));
  ASSERT_EQ(records.size(), 1u);
  const Event& r = records[0];
  EXPECT_EQ(r.stage, "process_start");
  EXPECT_EQ(r.outcome, "application");
  EXPECT_EQ(r.operation, "process");
  // Outside a command the session id doubles as the operation id, under the operation name
  // "process".
  EXPECT_EQ(r.operation_id, facts->session_id);
  EXPECT_EQ(r.session_id, facts->session_id);
  EXPECT_EQ(r.version, "0.1.10");
  EXPECT_EQ(r.process_id, GetCurrentProcessId());
  // The record holds whole milliseconds, so the lower bound is cut to milliseconds as well: a
  // start at 10.7 ms against a stamp of 10 ms would otherwise fail.
  const auto stamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(r.timestamp_ms));
  EXPECT_GE(stamp, std::chrono::time_point_cast<std::chrono::milliseconds>(before));
  EXPECT_LE(stamp, std::chrono::system_clock::now());
  EXPECT_LT(r.elapsed_ms, 60'000u);

  // Later calls change nothing.
  init_log_context(scratch / L"other");
  EXPECT_EQ(log_context_facts()->session_id, facts->session_id);
  EXPECT_FALSE(fs::exists(scratch / L"other"));
}

TEST(LogContext, RecordsOfACommandCarryItsOperation) {
  REQUIRE_FRESH_CONTEXT();
  ScratchDir scratch;
  init_log_context(scratch.path());
  const std::string session = log_context_facts()->session_id;
  std::string command_id;
  with_operation_scope("companion_inspect", [&] {
    // Read inside the scope, because the id belongs to this one run of the command and is compared
    // with the records after the scope has ended.
    command_id = current_operation_scope()->operation_id;
    log_stage("command", "started");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log_stage("codex_discovery", "ready");
    // The scope follows the work into spawn_blocking_in_scope, but a plain std::thread started
    // from there does not inherit it. That is why "own_thread" is expected under "process"
    // although it runs during the command. The join writes its record before the work returns,
    // which keeps the order of stages fixed.
    auto done = spawn_blocking_in_scope(
        [] {
          log_stage("snapshot", "started");
          std::thread([] { log_stage("own_thread", "started"); }).join();
          return true;
        },
        "后台检查或启动任务异常");
    EXPECT_TRUE(done.has_value());
  });
  log_stage("shutdown", "requested");

  const auto records = read_log(log_file(scratch.path()));
  ASSERT_EQ(stages_of(records),
            (std::vector<std::string>{"command", "codex_discovery", "snapshot", "own_thread", "shutdown"}));
  EXPECT_EQ(command_id.size(), 43u);
  EXPECT_NE(command_id, session);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(records[i].operation_id, command_id) << records[i].stage;
    EXPECT_EQ(records[i].operation, "companion_inspect") << records[i].stage;
    EXPECT_EQ(records[i].session_id, session) << records[i].stage;
  }
  // sleep_for lasts at least 20 ms and both records count from the start of the same operation, so
  // the difference holds even after cutting to milliseconds: 3.9 and 23.9 become 3 and 23.
  EXPECT_GE(records[1].elapsed_ms, records[0].elapsed_ms + 20);
  for (int i : {3, 4}) {
    EXPECT_EQ(records[i].operation, "process") << records[i].stage;
    EXPECT_EQ(records[i].operation_id, session) << records[i].stage;
  }
}

// Each call writes one record, so r[0] to r[6] below follow the order of the seven calls; adding a
// call in between shifts the indexes.
TEST(LogContext, FailureExitAndResponseRecords) {
  REQUIRE_FRESH_CONTEXT();
  ScratchDir scratch;
  init_log_context(scratch.path());
  log_failure("environment_inspection", "磁盘空间不足；系统错误 112 / 0x00000070。");
  // The code is read out of the message text. Here it appears in hexadecimal alone and is kept as
  // a signed 32-bit value: 0x80070005 becomes -2147024891.
  log_failure("deployment", "官方 Codex 安装失败；系统错误 0x80070005。");
  // Code 32 has no kind of its own, so the number in os_error is what still tells this failure
  // apart from other uncategorized ones.
  log_io_failure("replace_file", os_error(32));
  log_io_failure("log", custom_error(IoErrorKind::WouldBlock, "Log is busy"));
  log_process_exit("installation_worker", 1, false);
  // A process can end without a known exit code; the outcome then comes from the success flag and
  // exit_code stays empty instead of becoming 0.
  log_process_exit("system_process", std::nullopt, true);
  log_http_response("download", 206);

  const std::string text = tv::test::read_file(log_file(scratch.path()));
  EXPECT_EQ(text.find("磁盘空间不足"), std::string::npos);  // the text itself is not written
  const auto r = read_log(log_file(scratch.path()));
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].outcome, "failed");
  EXPECT_EQ(r[0].error_kind, "disk_space");
  EXPECT_EQ(r[0].os_error, 112);
  EXPECT_EQ(r[1].error_kind, "installation");
  EXPECT_EQ(r[1].os_error, -2147024891);
  EXPECT_EQ(r[2].error_kind, "Uncategorized");
  EXPECT_EQ(r[2].os_error, 32);
  EXPECT_EQ(r[3].error_kind, "WouldBlock");
  EXPECT_FALSE(r[3].os_error.has_value());
  EXPECT_EQ(r[4].outcome, "failed");
  EXPECT_EQ(r[4].exit_code, 1);
  EXPECT_EQ(r[5].outcome, "completed");
  EXPECT_FALSE(r[5].exit_code.has_value());
  EXPECT_EQ(r[6].outcome, "response");
  EXPECT_EQ(r[6].http_status, 206);
  for (const auto& record : r) {
    EXPECT_FALSE(record.target.has_value());
    EXPECT_FALSE(record.file.has_value());
  }
}

TEST(LogContext, ProgressRecordsAreThinnedPerOperationAndStage) {
  REQUIRE_FRESH_CONTEXT();
  ScratchDir scratch;
  init_log_context(scratch.path());
  // Of the five reports two are written, 0 and 1000: reaching the total is recorded at once, even
  // within the 2 s that hold back 400. Running it twice under different operations therefore gives
  // four records, r[0] and r[1] from the command, r[2] and r[3] from the process.
  auto report = [] {
    log_progress("download", 0, 1000);
    log_progress("download", 0, 1000);     // unchanged
    log_progress("download", 400, 1000);   // forward within 2 s
    log_progress("download", 1000, 1000);  // done
    log_progress("download", 1000, 1000);  // unchanged
  };
  with_operation_scope("companion_prepare_environment", report);
  report();  // outside any command: a key of its own
  const auto r = read_log(log_file(scratch.path()));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].outcome, "progress");
  EXPECT_EQ(r[0].completed, 0u);
  EXPECT_EQ(r[0].total, 1000u);
  EXPECT_EQ(r[1].completed, 1000u);
  EXPECT_EQ(r[0].operation, "companion_prepare_environment");
  EXPECT_EQ(r[2].operation, "process");
  EXPECT_EQ(r[3].completed, 1000u);
}

TEST(LogContext, AFailedWriteIsRememberedAndNeverReported) {
  REQUIRE_FRESH_CONTEXT();
  ScratchDir scratch;
  init_log_context(scratch.path());
  const fs::path logs = scratch / L"logs";
  {
    // Held for the whole log_stage call, so the append runs out of tries. Giving up on the lock is
    // not a system error, hence "os_None" in the remembered text. The block releases the lock
    // before the rotation part begins.
    tv::test::HeldLock held(logs / L"operations.lock");
    log_stage("lost_while_busy", "started");
  }
  EXPECT_EQ(log_context_facts()->last_write_failure, "log_write_failed_os_None");

  // A rotation that cannot delete the previous generation: error 32.
  tv::test::write_file(logs / L"operations.jsonl", std::string(log_rotation_bytes, 'x'));
  tv::test::HeldOpen reader(logs / L"operations.previous.jsonl");
  // operations.jsonl already has the rotation size, so this append must rotate first; the open
  // reader makes that fail with a sharing violation, and the record is lost with it.
  log_stage("lost_in_rotation", "started");
  EXPECT_EQ(log_context_facts()->last_write_failure, "log_write_failed_os_Some(32)");
  reader.close();

  log_stage("written", "started");
  EXPECT_EQ(log_context_facts()->last_write_failure, "log_write_failed_os_Some(32)");  // never cleared
  // With the reader closed the rotation goes through: the filler has left the current file, and
  // neither lost record is written later.
  EXPECT_EQ(stages_of(read_log(logs / L"operations.jsonl")), (std::vector<std::string>{"written"}));
}

TEST(LogContext, WithoutALogDirectoryRecordsAreDropped) {
  REQUIRE_FRESH_CONTEXT();
  ScratchDir scratch;
  // A plain file takes the name of the log directory, so the directory cannot be created. The
  // context still comes into being, with an empty log_directory and the reason in
  // last_write_failure.
  tv::test::write_file(scratch / L"logs", "");
  init_log_context(scratch.path());
  auto facts = log_context_facts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->log_directory.has_value());
  EXPECT_EQ(facts->last_write_failure, "log_directory_unavailable");
  log_stage("dropped", "started");
  log_progress("dropped", 1, 2);
  EXPECT_EQ(fs::file_size(scratch / L"logs"), 0u);
  // Dropped records leave the original reason in place instead of replacing it with a write
  // failure.
  EXPECT_EQ(log_context_facts()->last_write_failure, "log_directory_unavailable");
}

TEST(NewEvent, NamesFilesByLabelAndReadsTheirFactsWithoutTheirPath) {
  ScratchDir scratch;
  const fs::path backup = scratch / L"home" / L"config.toml.bak-SECRETTOKEN";
  fs::create_directories(backup.parent_path());
  tv::test::write_file(backup, "model = \"x\"\n");
  const Event e = new_event("原地备份", "completed", backup);
  EXPECT_EQ(e.version, "0.1.10");
  EXPECT_EQ(e.process_id, GetCurrentProcessId());
  // The part after "bak-" is replaced by a placeholder, so the label shows which kind of file it
  // was without its individual suffix.
  EXPECT_EQ(e.target, "config.toml.bak-<id>");
  ASSERT_TRUE(e.file.has_value());
  EXPECT_TRUE(e.file->exists);
  EXPECT_EQ(e.file->readonly, false);
  // The text written above is 12 bytes long, line feed included: 5 for the word, 3 for the equals
  // sign and its spaces, 3 for the quoted x and 1 for the line feed.
  EXPECT_EQ(e.file->bytes, 12u);
  EXPECT_FALSE(e.file->metadata_error.has_value());
  const std::string line = serialize_event(e).value();
  EXPECT_EQ(line.find("SECRETTOKEN"), std::string::npos);
  EXPECT_EQ(line.find("home"), std::string::npos);
  EXPECT_EQ(line.find("model"), std::string::npos);

  SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_READONLY);
  const Event readonly = new_event("替换文件", "failed", backup);
  EXPECT_EQ(readonly.file->readonly, true);
  EXPECT_NE(*readonly.file->windows_attributes & FILE_ATTRIBUTE_READONLY, 0u);
  // Windows refuses an ordinary delete of a read-only file, so the attribute is cleared before the
  // scratch directory goes away.
  SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);

  const Event missing = new_event("替换文件", "failed", scratch / L"home" / L"auth.json");
  EXPECT_EQ(missing.target, "auth.json");
  // For a missing file the unknown facts stay empty rather than false or 0, and the system code is
  // kept: 2, file not found, since the parent directory does exist.
  EXPECT_EQ(missing.file, (FileFacts{false, std::nullopt, std::nullopt, std::nullopt, 2}));

  const Event directory = new_event("创建目录", "completed", scratch / L"home");
  // A directory gets a fixed label; its real name, "home", does not reach the record.
  EXPECT_EQ(directory.target, "official-configuration-directory");
  EXPECT_NE(*directory.file->windows_attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  const Event plain = new_event("command", "started");
  EXPECT_FALSE(plain.target.has_value());
  EXPECT_FALSE(plain.file.has_value());
}

TEST(RandomIdentifier, FortyThreeUrlSafeCharactersFromTheSystemGenerator) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_identifier();
    ASSERT_EQ(id.size(), 43u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    })) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeated identifier would leave fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
