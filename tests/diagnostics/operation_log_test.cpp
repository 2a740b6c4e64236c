// Explicitly named operations and the records and messages of failed file steps.
#include <gtest/gtest.h>

#include <windows.h>

#include "atomic/atomic_write.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/log_file.hpp"
#include "diagnostics/operation_log.hpp"
#include "log_test_support.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace tv::diagnostics;
using tv::test::read_log;
using tv::test::ScratchDir;
namespace fs = std::filesystem;

// Runs named operations against real files in a scratch directory, then reads the log back or
// checks the message for the user. An operation writes its first record when begun, takes further
// records through emit_operation_event and writes its outcome when finished; a failed write
// surfaces through operation_log_hint. The log context belongs to the whole process, so tests that
// need to start without one are skipped once it exists. The last tests turn failed file steps into
// records, and mostly on into messages, without an operation log.
#define REQUIRE_NO_CONTEXT() \
  if (log_context_facts()) GTEST_SKIP() << "needs a process of its own"

fs::path log_file(const fs::path& data) { return data / L"logs" / L"operations.jsonl"; }

// The time is a parameter because 0 has a meaning of its own: no time was recorded.
Event worker_record(std::uint64_t timestamp_ms) {
  Event e = new_event("替换文件", "completed");
  e.process_id = 4711;
  e.session_id = "worker-session";
  e.parent_operation_id = "worker-parent";
  e.operation_id = "worker-operation";
  e.operation = "save_connection_admin";
  e.timestamp_ms = timestamp_ms;
  e.elapsed_ms = 812;
  e.target = "config.toml";
  return e;
}

TEST(OperationLog, ASaveInsideACommandMergesTheWorkersRecords) {
  // Has to stand in the test body itself, since GTEST_SKIP returns from the function it is used
  // in.
  REQUIRE_NO_CONTEXT();
  ScratchDir scratch;
  init_log_context(scratch.path());
  const std::string session = log_context_facts()->session_id;
  std::string command_id;
  std::string operation_id;
  std::string hint;
  with_operation_scope("companion_connect_manual", [&] {
    // Read inside the callback, where the command's scope is current, and copied out for the
    // checks after it has ended.
    command_id = current_operation_scope()->operation_id;
    OperationLog log = begin_operation_log(scratch.path(), "save_connection");
    operation_id = log.operation_id();
    emit_operation_event(log, worker_record(1700000000000), true);
    emit_operation_event(log, worker_record(0), true);
    emit_operation_event(log, worker_record(1700000000000), false);
    finish_operation_log(log, false);
    hint = operation_log_hint(log);
  });
  // The operation ended as failed, yet the hint only reports on the logging: no write failed, so
  // it points to the recorded steps.
  EXPECT_EQ(hint, "；详细步骤已记录，可导出诊断");

  const auto r = read_log(log_file(scratch.path()));
  // One record from beginning, three emitted and one from finishing.
  ASSERT_EQ(r.size(), 5u);
  // 43 characters is the length of 32 bytes in unpadded base64url.
  EXPECT_EQ(operation_id.size(), 43u);
  EXPECT_NE(operation_id, command_id);
  for (const Event& e : r) {
    EXPECT_EQ(e.operation, "save_connection");
    EXPECT_EQ(e.operation_id, operation_id);
    EXPECT_EQ(e.parent_operation_id, command_id);
    EXPECT_EQ(e.session_id, session);
  }
  EXPECT_EQ(r[0].stage, "operation");
  EXPECT_EQ(r[0].outcome, "started");
  EXPECT_EQ(r[0].process_id, GetCurrentProcessId());

  // Kept times: the worker's time, elapsed time and process id stay.
  EXPECT_EQ(r[1].timestamp_ms, 1700000000000u);
  EXPECT_EQ(r[1].elapsed_ms, 812u);
  EXPECT_EQ(r[1].process_id, 4711u);
  EXPECT_EQ(r[1].target, "config.toml");
  // A kept record without a time gets the current one, and still its elapsed time.
  EXPECT_GT(r[2].timestamp_ms, 1700000000000u);
  EXPECT_EQ(r[2].elapsed_ms, 812u);
  // Not kept: both times are this operation's.
  EXPECT_GT(r[3].timestamp_ms, 1700000000000u);
  EXPECT_LT(r[3].elapsed_ms, 60'000u);
  EXPECT_EQ(r[4].stage, "operation");
  EXPECT_EQ(r[4].outcome, "failed");
}

TEST(OperationLog, WrittenWithoutAContextAndOutsideAnyCommand) {
  REQUIRE_NO_CONTEXT();
  ScratchDir scratch;
  OperationLog log = begin_operation_log(scratch.path(), "save_connection_admin");
  finish_operation_log(log, true);
  const auto r = read_log(log_file(scratch.path()));
  ASSERT_EQ(r.size(), 2u);
  for (const Event& e : r) {
    // With neither context nor command there is nothing to link to, so both ids stay empty and the
    // records are still written.
    EXPECT_FALSE(e.session_id.has_value());
    EXPECT_FALSE(e.parent_operation_id.has_value());
    EXPECT_EQ(e.operation, "save_connection_admin");
  }
  EXPECT_EQ(r[1].outcome, "completed");
  EXPECT_EQ(operation_log_hint(log), "；详细步骤已记录，可导出诊断");
}

TEST(OperationLog, AFailedWriteBecomesTheTailOfTheUsersMessage) {
  ScratchDir scratch;
  // Comes first because it creates the logs directory; HeldLock can create the lock file but not
  // its folder.
  OperationLog log = begin_operation_log(scratch.path(), "save_connection");
  const fs::path logs = scratch / L"logs";
  {
    // Windows ties file locks to the handle, so this second handle blocks the log even within the
    // same process. The lock goes when the block ends.
    tv::test::HeldLock held(logs / L"operations.lock");
    emit_operation_event(log, new_event("保存文件", "started"), false);
  }
  EXPECT_EQ(operation_log_hint(log), "；写入本地日志失败");

  // Fills the log up to the rotation size, so that the next write has to rotate before it can
  // append.
  tv::test::write_file(logs / L"operations.jsonl", std::string(log_rotation_bytes, 'x'));
  {
    // Creates the previous log if needed and holds it without delete sharing. Rotation cannot
    // replace it, which fails with error 32, and this newer failure takes the place of the earlier
    // one in the hint.
    tv::test::HeldOpen reader(logs / L"operations.previous.jsonl");
    emit_operation_event(log, new_event("保存文件", "started"), false);
  }
  EXPECT_EQ(operation_log_hint(log), "；写入本地日志失败（系统错误 32）");
  EXPECT_EQ(log.last_write_failure(), "写入本地日志失败（系统错误 32）");

  finish_operation_log(log, true);  // written now; the failure stays remembered
  EXPECT_EQ(operation_log_hint(log), "；写入本地日志失败（系统错误 32）");
  // With the reader gone the rotation succeeds, so the new file holds only the finishing record.
  EXPECT_EQ(read_log(logs / L"operations.jsonl").size(), 1u);
}

TEST(OperationLog, WithoutALogDirectoryNothingIsWritten) {
  ScratchDir scratch;
  // A plain file takes the name of the log directory, so the directory cannot be created.
  tv::test::write_file(scratch / L"logs", "");
  OperationLog log = begin_operation_log(scratch.path(), "save_connection");
  emit_operation_event(log, new_event("保存文件", "started"), false);
  finish_operation_log(log, true);
  EXPECT_EQ(operation_log_hint(log), "；无法准备本地日志目录");
  // The file still being empty shows that none of the three calls wrote to it.
  EXPECT_EQ(fs::file_size(scratch / L"logs"), 0u);
}

TEST(FileFailure, RecordAndMessageOfAFailedReplace) {
  ScratchDir scratch;
  const fs::path config = scratch / L"config.toml";
  tv::test::write_file(config, "x");

  const Event busy = file_failure_event("replace_file", config, os_error(32), 6);
  EXPECT_EQ(busy.stage, "replace_file");
  EXPECT_EQ(busy.outcome, "failed");
  EXPECT_EQ(busy.target, "config.toml");
  EXPECT_EQ(busy.os_error, 32);
  EXPECT_EQ(busy.error_kind, "Uncategorized");
  EXPECT_EQ(busy.attempts, 6u);
  ASSERT_TRUE(busy.file.has_value());
  EXPECT_TRUE(busy.file->exists);
  EXPECT_EQ(file_failure_message(busy),
            "config.toml：替换文件失败；系统错误 32 / 0x00000020。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试");

  // The attribute must be set before the event is built, since the event reads the file's state at
  // that moment. It is reset at once so the scratch directory can be removed, and the message
  // still says read-only because the fact is stored in the record.
  SetFileAttributesW(config.c_str(), FILE_ATTRIBUTE_READONLY);
  const Event denied = file_failure_event("replace_file", config, os_error(5), 1);
  SetFileAttributesW(config.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(denied.error_kind, "PermissionDenied");
  EXPECT_EQ(file_failure_message(denied),
            "config.toml：替换文件失败；系统错误 5 / 0x00000005。文件为只读，请解除该文件的只读属性后重试");

  const Event custom = file_failure_event("保存文件", scratch / L"auth.json.tmp.abc",
                                          custom_error(IoErrorKind::InvalidData, "changed"), 1);
  EXPECT_EQ(custom.target, "auth.json.tmp.<id>");
  EXPECT_EQ(custom.error_kind, "InvalidData");
  EXPECT_FALSE(custom.os_error.has_value());
  // The file was never created, so looking it up fails with 2. That code stays in the file facts
  // and is not taken for the code of the failed step, which has none.
  EXPECT_EQ(custom.file->metadata_error, 2);
  EXPECT_EQ(file_failure_message(custom), "auth.json.tmp.<id>：保存文件失败。保存未完成，请重试；仍失败时导出详细诊断");
}

TEST(FileFailure, RecordsOfTheAtomicWritesFailures) {
  ScratchDir scratch;
  const fs::path config = scratch / L"config.toml";
  using tv::atomic::AtomicWriteError;

  // This failure carries only a text and no system error, so its kind is a text class such as
  // "validation" and not an I/O kind name. No attempts are recorded either.
  const Event invalid = atomic_write_failure_event("write_config", config, AtomicWriteError{AtomicWriteError::InvalidTarget{"无效的路径"}});
  EXPECT_EQ(invalid.stage, "write_config");
  EXPECT_EQ(invalid.outcome, "failed");
  EXPECT_EQ(invalid.target, "config.toml");
  EXPECT_EQ(invalid.error_kind, "validation");
  EXPECT_FALSE(invalid.os_error.has_value());
  EXPECT_FALSE(invalid.attempts.has_value());

  const fs::path temporary = scratch / L"auth.json.tmp.123";
  // A failed stage brings its own path and stage name, and these replace the "write_config" and
  // config.toml passed by the caller. The record thus names the temporary file that failed, with
  // its changing suffix masked as <id>.
  const Event stage = atomic_write_failure_event(
      "write_config", config, AtomicWriteError{AtomicWriteError::FailedStage{temporary, "sync_temporary", os_error(112), 3}});
  EXPECT_EQ(stage.stage, "sync_temporary");
  EXPECT_EQ(stage.target, "auth.json.tmp.<id>");
  EXPECT_EQ(stage.os_error, 112);
  EXPECT_EQ(stage.error_kind, "StorageFull");
  EXPECT_EQ(stage.attempts, 3u);
  EXPECT_EQ(file_failure_message(stage),
            "auth.json.tmp.<id>：持久保存临时文件失败；系统错误 112 / 0x00000070。磁盘空间不足，请释放空间后重试");
}

}  // namespace
