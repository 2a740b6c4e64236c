// Pure rules of the operation log: failure classes, system error codes, progress
// thinning, write-time fields, file-step messages and identifier encoding.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "diagnostics/base64.hpp"
#include "diagnostics/failure_classification.hpp"
#include "diagnostics/log_texts.hpp"
#include "diagnostics/operation_log.hpp"
#include "diagnostics/progress_thinning.hpp"
#include "diagnostics/record_stamping.hpp"

namespace {

using namespace tv::diagnostics;
using namespace std::chrono_literals;

// Feeds literal inputs to the log's pure functions and compares the results, so no log file is
// opened and no clock is read. Time is passed in as fixed offsets from a clock's epoch, which
// keeps the thinning and stamping results exact. Most of the checks stand alone, but the progress
// tests keep one table through a test, and there each answer depends on the calls made before it.
// Worker records with recognisable values go through the stamping functions to show which fields
// are replaced and which survive.
TEST(FailureClass, FirstMatchingRowInTableOrder) {
  // Several texts hold the key words of more than one class, which pins the table order.
  // "无法取消签名校验" speaks of cancelling, a signature and a check, and cancelling wins. "安装包版本无效" is
  // validation, not installation, and "签名无效" is a signature failure although 无效 elsewhere gives
  // validation. "磁盘已满" and the empty text match no row and fall back to operation_failed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"磁盘空间不足；系统错误 112 / 0x00000070。", "disk_space"},
      {"无法取消签名校验", "cancelled"},
      {"文件为只读", "readonly"},
      {"请求超时，请重试", "timeout"},
      {"没有权限", "permission_or_busy"},
      {"访问被拒绝", "permission_or_busy"},
      {"文件被占用", "permission_or_busy"},
      {"签名无效", "signature_verification"},
      {"完整性检查未通过", "integrity_verification"},
      {"哈希不一致", "integrity_verification"},
      {"校验失败", "integrity_verification"},
      {"网络不可用", "network"},
      {"连接失败", "network"},
      {"授权已过期", "expired"},
      {"格式错误", "validation"},
      {"安装包版本无效", "validation"},
      {"当前密钥没有所选模型权限", "permission_or_busy"},
      {"请从可用模型列表中选择模型", "model_access"},
      {"安装失败", "installation"},
      {"配置写入失败", "configuration"},
      {"保存未完成", "configuration"},
      {"磁盘已满", "operation_failed"},
      {"", "operation_failed"},
  };
  for (auto [text, kind] : cases) EXPECT_EQ(failure_error_kind(text), kind) << text;
}

TEST(FailureClass, SystemErrorCodeAfterTheMarker) {
  // The marker includes the space after it, so "系统错误112" yields nothing. Hexadecimal is read as 32
  // bits and then taken as signed: 0x80070005 is 2147942405, less 4294967296 gives -2147024891.
  // Decimal must fit a signed 32-bit value, so 2147483648 is refused. The limit applies to the
  // value and not the digit count, as the sixteen-digit form of 32 shows. A letter glued to the
  // digits voids the code, while a space, "。" or "（" ends it. With two markers the first one
  // counts.
  const std::pair<std::string_view, std::optional<std::int32_t>> cases[] = {
      {"磁盘空间不足；系统错误 112 / 0x00000070。", 112},
      {"失败；系统错误 0xFFFFFFFF", -1},
      {"失败；系统错误 0x80070005。", -2147024891},
      {"失败；系统错误 0X0000000000000020", 32},
      {"失败；系统错误 0x00000070 / 112", 112},
      {"失败；系统错误 2147483647", 2147483647},
      {"失败；系统错误 007。", 7},
      {"失败；系统错误 5（拒绝）；系统错误 6", 5},
      {"失败；系统错误 abc", std::nullopt},
      {"失败；系统错误 2147483648", std::nullopt},
      {"失败；系统错误 -5", std::nullopt},
      {"失败；系统错误 0x", std::nullopt},
      {"失败；系统错误 0x100000000", std::nullopt},
      {"失败；系统错误 0x1x", std::nullopt},
      {"失败；系统错误 12a", std::nullopt},
      {"失败；系统错误 x12", std::nullopt},
      {"失败；系统错误", std::nullopt},
      {"失败；系统错误 ", std::nullopt},
      {"失败；系统错误112", std::nullopt},
      {"没有标记 112", std::nullopt},
  };
  for (auto [text, code] : cases) EXPECT_EQ(system_error_code_in(text), code) << text;
}

// The kind names that log_io_failure and the file steps write, for every code of
// the table.
TEST(IoErrorKindNames, EveryWindowsCodeOfTheTable) {
  // Codes 32 and 33 land in Uncategorized although the file messages treat them as a file in use.
  // Advice for the user therefore has to be chosen from the raw code; the kind name alone would
  // lose that difference.
  const std::pair<std::vector<int>, std::string_view> table[] = {
      {{2, 3, 15, 53, 67}, "NotFound"},
      {{5, 10013}, "PermissionDenied"},
      {{8, 14}, "OutOfMemory"},
      {{17}, "CrossesDevices"},
      {{19}, "ReadOnlyFilesystem"},
      {{39, 112}, "StorageFull"},
      {{80, 183}, "AlreadyExists"},
      {{87, 10022}, "InvalidInput"},
      {{109, 232}, "BrokenPipe"},
      {{120}, "Unsupported"},
      {{121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805, 15402, 15403},
       "TimedOut"},
      {{123, 161, 206}, "InvalidFilename"},
      {{132}, "NotSeekable"},
      {{145}, "DirectoryNotEmpty"},
      {{170}, "ResourceBusy"},
      {{223}, "FileTooLarge"},
      {{267}, "NotADirectory"},
      {{336}, "IsADirectory"},
      {{1131}, "Deadlock"},
      {{1142}, "TooManyLinks"},
      {{1231, 10051}, "NetworkUnreachable"},
      {{1232, 10065}, "HostUnreachable"},
      {{1295, 10069}, "QuotaExceeded"},
      {{1921}, "FilesystemLoop"},
      {{10035}, "WouldBlock"},
      {{10048}, "AddrInUse"},
      {{10049}, "AddrNotAvailable"},
      {{10050}, "NetworkDown"},
      {{10053}, "ConnectionAborted"},
      {{10054}, "ConnectionReset"},
      {{10057}, "NotConnected"},
      {{10061}, "ConnectionRefused"},
      {{0, 1, 32, 33, 4, 1224, 10004, -2147024891}, "Uncategorized"},
  };
  // One row covers several codes, so the code is printed on failure to show which of them broke.
  for (const auto& [codes, name] : table)
    for (int code : codes) EXPECT_EQ(io_error_kind_name(os_error(code).kind), name) << code;
  // Failures the log raises itself keep the kind they were raised with.
  EXPECT_EQ(io_error_kind_name(custom_error(IoErrorKind::InvalidInput, "Invalid log path").kind), "InvalidInput");
  // No code in the table above leads to this kind or the next, so they are reachable only by
  // naming them directly.
  EXPECT_EQ(io_error_kind_name(IoErrorKind::UnexpectedEof), "UnexpectedEof");
  EXPECT_EQ(io_error_kind_name(IoErrorKind::WriteZero), "WriteZero");
}

// The reference for each decision is the last written step, not the last one seen. The step at
// 1900 ms is dropped, so the one at 2100 ms is measured from 0 ms and passes the 2 s limit;
// measured from 1900 ms it would be only 200 ms old.
TEST(ProgressThinning, SequenceOfOneStageInOneCommand) {
  ProgressThinning table;
  // Starting well past the epoch leaves room to step the time back without going below zero.
  const auto t0 = ProgressThinning::Clock::time_point{} + 1000s;
  struct Step {
    // Offset from t0, not from the previous step.
    std::chrono::milliseconds at;
    std::uint64_t completed, total;
    bool written;
  };
  const Step steps[] = {
      {0ms, 0, 1000, true},       // new key
      {100ms, 0, 1000, false},    // unchanged
      {1900ms, 100, 1000, false}, // forward within 2 s of the last record
      {2100ms, 200, 1000, true},  // 2.1 s after the last record
      {2200ms, 150, 1000, true},  // went back
      {2300ms, 150, 2000, true},  // total changed
      {2400ms, 2000, 2000, true}, // reached the total
      {2500ms, 2000, 2000, false},
      {2600ms, 2500, 2000, true}, // past the total: not intermediate, changed
      {2700ms, 0, 2000, true},    // back to zero
  };
  // The steps must run in this order on the one table, because each written step changes what the
  // next is compared with.
  for (const auto& step : steps)
    EXPECT_EQ(table.admit("op", "download", t0 + step.at, step.completed, step.total), step.written)
        << step.at.count() << "ms " << step.completed << "/" << step.total;
}

TEST(ProgressThinning, UnknownTotalsKeysAndClock) {
  ProgressThinning table;
  const auto t0 = ProgressThinning::Clock::time_point{} + 1000s;
  // The first call for a key is written whatever its numbers are. With a total of 0, a plain
  // "completed has reached total" test would hold for 500, 600 and 700 alike and let each of them
  // through.
  EXPECT_TRUE(table.admit("op", "extract", t0, 500, 0));
  EXPECT_FALSE(table.admit("op", "extract", t0 + 1s, 600, 0));      // a total of 0 is none: still intermediate
  EXPECT_FALSE(table.admit("op", "extract", t0 + 1999ms, 700, 0));  // one whole second is not enough
  // Exactly 2 s is enough, so the limit is inclusive. It still counts from t0, because the two
  // refused calls did not move the stored time.
  EXPECT_TRUE(table.admit("op", "extract", t0 + 2s, 700, 0));
  EXPECT_TRUE(table.admit("other", "extract", t0 + 2s, 700, 0));    // another command: its own key
  EXPECT_TRUE(table.admit("op", "verify", t0 + 2s, 700, 0));        // another stage: its own key
  // A stored time later than now counts as no time passed.
  EXPECT_FALSE(table.admit("op", "extract", t0 - 10s, 800, 0));
}

// The size is checked before a write is stored. The 257th key arrives while the table holds 256,
// which is not yet more than 256, so it is added; the next written step finds 257 and empties the
// table first.
TEST(ProgressThinning, MoreThan256KeysEmptyTheTableOnTheNextWrite) {
  ProgressThinning table;
  const auto t0 = ProgressThinning::Clock::time_point{} + 1000s;
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(table.admit("op" + std::to_string(i), "s", t0, 1, 10));
  EXPECT_EQ(table.size(), 257u);
  EXPECT_FALSE(table.admit("op3", "s", t0, 1, 10));  // not written: nothing changes
  EXPECT_EQ(table.size(), 257u);
  // Reaching the total makes this a written step, which triggers the emptying. Only op3 itself is
  // stored afterwards, hence the size of 1.
  EXPECT_TRUE(table.admit("op3", "s", t0, 10, 10));
  EXPECT_EQ(table.size(), 1u);
  // The same 1 of 10 was stored for op4 in the loop and would have been refused as unchanged had
  // the entry survived. The price of emptying is such a repeated record, not a lost one.
  EXPECT_TRUE(table.admit("op4", "s", t0, 1, 10));  // forgotten, so new again
}

TEST(RecordStamping, ClockValues) {
  // The 999 microseconds are cut off, not rounded up.
  EXPECT_EQ(wall_clock_ms(std::chrono::system_clock::time_point{} + 1234567891ms + 999us), 1234567891u);
  // The result is unsigned, so a time before the epoch is held at 0; converting -1000 directly
  // would give a huge number.
  EXPECT_EQ(wall_clock_ms(std::chrono::system_clock::time_point{} - 1s), 0u);
  const auto s = std::chrono::steady_clock::time_point{} + 50s;
  EXPECT_EQ(elapsed_ms(s, s + 812ms + 999us), 812u);
  // A start later than now is held at 0 for the same reason.
  EXPECT_EQ(elapsed_ms(s, s - 1ms), 0u);
}

// Fills the identifying fields with values that no stamping call in these tests passes in, so an
// expectation can tell a replaced field from a kept one.
Event worker_record() {
  Event e;
  e.version = "0.1.10";
  e.process_id = 777;
  e.stage = "替换文件";
  e.outcome = "completed";
  e.session_id = "worker-session";
  e.parent_operation_id = "worker-parent";
  e.operation_id = "worker-op";
  e.operation = "save_connection_admin";
  e.timestamp_ms = 1700000000000;
  e.elapsed_ms = 812;
  return e;
}

TEST(RecordStamping, ProcessRecordsInsideAndOutsideAScope) {
  const auto session_start = std::chrono::steady_clock::time_point{} + 100s;
  // 500 ms later than the worker's own timestamp, so a timestamp left unreplaced would show.
  const auto wall = std::chrono::system_clock::time_point{} + 1700000000500ms;
  Event outside = worker_record();
  // Without a scope the session stands in for the operation: its id is used for both fields, and
  // elapsed time runs from the session start, 103 s - 100 s = 3000 ms.
  stamp_process_record(outside, "session", std::nullopt, session_start, wall, session_start + 3s);
  EXPECT_EQ(outside.session_id, "session");
  EXPECT_EQ(outside.operation, "process");
  EXPECT_EQ(outside.operation_id, "session");
  EXPECT_EQ(outside.elapsed_ms, 3000u);
  EXPECT_EQ(outside.timestamp_ms, 1700000000500u);
  EXPECT_EQ(outside.parent_operation_id, "worker-parent");  // the caller's other fields stay

  // The scope opens 2 s into the session, so the same moment gives 103 s - 102 s = 1000 ms.
  // Elapsed time inside a scope belongs to the command, not to the session.
  const OperationScope scope{"scope-id", "companion_inspect", session_start + 2s};
  Event inside = worker_record();
  stamp_process_record(inside, "session", scope, session_start, wall, session_start + 3s);
  EXPECT_EQ(inside.operation, "companion_inspect");
  EXPECT_EQ(inside.operation_id, "scope-id");
  EXPECT_EQ(inside.elapsed_ms, 1000u);
}

TEST(RecordStamping, ExplicitOperationKeepsTimesOnlyWhenAsked) {
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  const auto wall = std::chrono::system_clock::time_point{} + 1800000000000ms;
  const ExplicitOperation operation{"app-op", "save_connection", start};
  const OperationScope command{"command-op", "companion_connect_manual", start};

  Event kept = worker_record();
  // The flag protects only the worker's times and process id. The session, parent, operation id
  // and name are overwritten regardless, which ties the worker's record to the caller's operation.
  stamp_operation_record(kept, std::string("app-session"), command, operation, true, wall, start + 5s);
  EXPECT_EQ(kept.timestamp_ms, 1700000000000u);
  EXPECT_EQ(kept.elapsed_ms, 812u);
  EXPECT_EQ(kept.process_id, 777u);
  EXPECT_EQ(kept.session_id, "app-session");
  EXPECT_EQ(kept.parent_operation_id, "command-op");
  EXPECT_EQ(kept.operation_id, "app-op");
  EXPECT_EQ(kept.operation, "save_connection");

  Event zero_time = worker_record();
  // A timestamp of 0 means that none was given. It is filled from the wall clock even when times
  // are kept, while the elapsed 812 ms stays, so the two fields are decided separately.
  zero_time.timestamp_ms = 0;
  stamp_operation_record(zero_time, std::nullopt, std::nullopt, operation, true, wall, start + 5s);
  EXPECT_EQ(zero_time.timestamp_ms, 1800000000000u);
  EXPECT_EQ(zero_time.elapsed_ms, 812u);
  // An absent session or command clears the worker's own ids instead of leaving them, so the
  // record cannot point to a session the caller does not know.
  EXPECT_FALSE(zero_time.session_id.has_value());
  EXPECT_FALSE(zero_time.parent_operation_id.has_value());

  Event fresh = worker_record();
  // Without the flag both times are the operation's own: 105 s - 100 s = 5000 ms.
  stamp_operation_record(fresh, std::nullopt, std::nullopt, operation, false, wall, start + 5s);
  EXPECT_EQ(fresh.timestamp_ms, 1800000000000u);
  EXPECT_EQ(fresh.elapsed_ms, 5000u);
}

TEST(WriteFailureTexts, ProcessAndExplicitForms) {
  // The process form spells the optional code as Some or None, while the form for users drops the
  // whole bracket when there is no code. Failures raised by the log itself, such as a busy lock,
  // take that second path.
  EXPECT_EQ(process_write_failure_text(os_error(32)), "log_write_failed_os_Some(32)");
  EXPECT_EQ(process_write_failure_text(os_error(-2147024891)), "log_write_failed_os_Some(-2147024891)");
  EXPECT_EQ(process_write_failure_text(custom_error(IoErrorKind::WouldBlock, "Log is busy")), "log_write_failed_os_None");
  EXPECT_EQ(operation_write_failure_text(os_error(5)), "写入本地日志失败（系统错误 5）");
  EXPECT_EQ(operation_write_failure_text(os_error(-1)), "写入本地日志失败（系统错误 -1）");
  EXPECT_EQ(operation_write_failure_text(custom_error(IoErrorKind::WouldBlock, "Log is busy")), "写入本地日志失败");
}

// Leaving out readonly leaves the record without file facts, which is different from facts that
// say the file is writable.
Event file_step(std::string stage, std::optional<std::string> target, std::optional<std::int32_t> code,
                std::optional<bool> readonly = std::nullopt) {
  Event e;
  e.stage = std::move(stage);
  e.outcome = "failed";
  e.target = std::move(target);
  e.os_error = code;
  if (readonly) e.file = FileFacts{true, *readonly, 10, 32, std::nullopt};
  return e;
}

TEST(FileFailureMessage, LabelStepCodeAndAdvice) {
  // Code 5 gets its advice from the file facts: the read-only text needs facts that say so,
  // otherwise the general permission text is used. A missing target is labelled "官方配置", and a
  // stage without a translation, such as "原地备份", is shown as it is. The value -2147024891 prints
  // as 0x80070005 but gets the general advice, since codes are matched whole.
  const std::pair<Event, std::string_view> cases[] = {
      {file_step("replace_file", "config.toml", 32),
       "config.toml：替换文件失败；系统错误 32 / 0x00000020。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试"},
      {file_step("replace_file", "config.toml", 5, true),
       "config.toml：替换文件失败；系统错误 5 / 0x00000005。文件为只读，请解除该文件的只读属性后重试"},
      {file_step("replace_file", "config.toml", 5, false),
       "config.toml：替换文件失败；系统错误 5 / 0x00000005。"
       "文件权限受限或仍被其他程序占用，请保存任务并关闭官方 Codex 后重试；仍失败时导出诊断"},
      {file_step("write_temporary", std::nullopt, std::nullopt),
       "官方配置：写入临时文件失败。保存未完成，请重试；仍失败时导出详细诊断"},
      {file_step("replace_private", "auth.json", -2147024891),
       "auth.json：替换文件失败；系统错误 -2147024891 / 0x80070005。保存未完成，请重试；仍失败时导出详细诊断"},
      {file_step("原地备份", "auth.json.bak-<id>", 3),
       "auth.json.bak-<id>：原地备份失败；系统错误 3 / 0x00000003。目标文件或目录不存在，请重新连接"},
      {file_step("resolve_user", std::nullopt, 13),
       "官方配置：识别当前用户失败；系统错误 13 / 0x0000000D。"
       "文件权限受限或仍被其他程序占用，请保存任务并关闭官方 Codex 后重试；仍失败时导出诊断"},
      {file_step("sync_temporary", "config.toml.tmp.<id>", 112),
       "config.toml.tmp.<id>：持久保存临时文件失败；系统错误 112 / 0x00000070。磁盘空间不足，请释放空间后重试"},
      {file_step("create_directory", std::nullopt, 39), "官方配置：创建目录失败；系统错误 39 / 0x00000027。磁盘空间不足，请释放空间后重试"},
      {file_step("create_temporary", std::nullopt, 206),
       "官方配置：创建临时文件失败；系统错误 206 / 0x000000CE。配置路径过长，请检查自定义 CODEX_HOME"},
      {file_step("protect_temporary", std::nullopt, 33),
       "官方配置：设置私有文件权限失败；系统错误 33 / 0x00000021。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试"},
      {file_step("prepare_private_acl", std::nullopt, 2),
       "官方配置：准备文件权限失败；系统错误 2 / 0x00000002。目标文件或目录不存在，请重新连接"},
  };
  for (const auto& [record, message] : cases) EXPECT_EQ(file_failure_message(record), message) << record.stage;
}

TEST(Base64Url, EncodesWithoutPadding) {
  // Takes plain numbers because std::byte does not convert implicitly from characters or integers.
  auto encode = [](std::initializer_list<unsigned> values) {
    std::vector<std::byte> bytes;
    for (unsigned v : values) bytes.push_back(static_cast<std::byte>(v));
    return base64url_encode(bytes);
  };
  EXPECT_EQ(encode({}), "");
  EXPECT_EQ(encode({'f'}), "Zg");
  EXPECT_EQ(encode({'f', 'o'}), "Zm8");
  EXPECT_EQ(encode({'f', 'o', 'o'}), "Zm9v");
  EXPECT_EQ(encode({'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy");
  // The bits split into 62, 63, 62, 63, the two values where the URL alphabet has "-" and "_" in
  // place of "+" and "/".
  EXPECT_EQ(encode({0xfb, 0xff, 0xbf}), "-_-_");
  EXPECT_EQ(encode({0xfb, 0xf0}), "-_A");
  std::array<std::byte, 32> zeros{};
  // Ten groups of three bytes give 40 characters and the remaining two bytes give 3, so 32 bytes
  // make 43 without padding.
  EXPECT_EQ(base64url_encode(zeros), std::string(42, 'A') + "A");
  EXPECT_EQ(base64url_encode(zeros).size(), 43u);
}

}  // namespace
