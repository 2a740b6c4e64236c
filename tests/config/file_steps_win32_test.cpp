// The connection file steps on real files under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "config/file_steps.hpp"
#include "config/test_seam.hpp"
#include "event_recorder.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace {

namespace fs = std::filesystem;
using tv::config::check_config_target;
using tv::config::run_file_step;
using tv::test::EventRecorder;
using tv::test::read_file;
using tv::test::ScratchDir;
using tv::test::write_file;

using Lines = std::vector<std::string>;

// Holds a file open for reading and grants only read sharing, as another program might.
struct Holder {
  // INVALID_HANDLE_VALUE means nothing is held. CreateFileW returns the same value when it fails,
  // so release() then has nothing to close.
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Sharing leaves out FILE_SHARE_DELETE. A rename needs delete access to its source, so while
  // this handle is open, opening the file for the rename fails with code 32.
  explicit Holder(const fs::path& path)
      : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Holder() { release(); }
  // Clearing the handle makes a second call do nothing. This is needed because tests release early
  // and the destructor calls it again at the end of the scope.
  void release() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

// The hook outlives the test that sets it. Clearing it in a destructor also covers an ASSERT that
// returns early, so later tests don't inherit injected failures.
struct SeamReset {
  ~SeamReset() { tv::config::test_seam::set_hook(nullptr); }
};

TEST(CheckConfigTarget, AbsentPassesSilentlyAndLinksDirectoriesAndLargeFilesAreRefused) {
  ScratchDir dir;
  EventRecorder recorder;
  EXPECT_TRUE(check_config_target(dir / "config.toml", recorder.sink()));
  EXPECT_TRUE(recorder.events.empty());

  // The size limit is inclusive: 33,554,432 bytes (32 MiB) passes without an event, and the file
  // with one byte more is refused. That is why the summary below holds a line for auth.json only.
  write_file(dir / "config.toml", std::string(33'554'432, 'a'));
  EXPECT_TRUE(check_config_target(dir / "config.toml", recorder.sink()));
  write_file(dir / "auth.json", std::string(33'554'433, 'a'));
  EXPECT_EQ(check_config_target(dir / "auth.json", recorder.sink()).error(), "配置文件过大，已停止写入");
  EXPECT_EQ(recorder.summary(), (Lines{"检查文件大小|failed|auth.json"}));

  // Dropping the earlier event makes the directory refusal index 0 and the link refusal index 1 in
  // the checks below.
  recorder.events.clear();
  fs::create_directory(dir / ".tessarin-connection.lock");
  EXPECT_EQ(check_config_target(dir / ".tessarin-connection.lock", recorder.sink()).error(),
            "配置文件路径无效，请检查文件是否为链接或目录");
  fs::create_directory(dir / "elsewhere");
  // The link leads to a directory and carries a temporary file's name. In the event label the part
  // after ".tmp." is replaced by "<id>", so the expected text doesn't contain the "T".
  tv::test::UnixLink link(dir / "elsewhere", dir / "config.toml.tmp.T");
  ASSERT_TRUE(link.made());
  EXPECT_EQ(check_config_target(dir / "config.toml.tmp.T", recorder.sink()).error(),
            "配置文件路径无效，请检查文件是否为链接或目录");
  EXPECT_EQ(recorder.summary(), (Lines{"检查文件类型|failed|.tessarin-connection.lock", "检查文件类型|failed|config.toml.tmp.<id>"}));
  ASSERT_TRUE(recorder.events[1].file);
  // 0x410 combines the reparse point bit (0x400) and the directory bit (0x10); both must be set,
  // which shows that the link itself was examined. With value_or(0), missing attributes fail the
  // check instead of throwing.
  EXPECT_EQ(recorder.events[1].file->windows_attributes.value_or(0) & 0x410, 0x410u);
}

TEST(CheckConfigTarget, UnreadableAttributesGiveTheAttributeStepText) {
  ScratchDir dir;
  EventRecorder recorder;
  // Windows doesn't allow "|" in a file name, so the attribute query fails with code 123 (0x7B)
  // rather than "not found". The difference matters because an absent file passes silently.
  EXPECT_EQ(check_config_target(dir / "bad|name", recorder.sink()).error(),
            "official-configuration-directory：检查文件属性失败；系统错误 123 / 0x0000007B。保存未完成，请重试；仍失败时导出详细诊断");
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].stage, "检查文件属性");
  EXPECT_EQ(recorder.events[0].os_error, 123);
  EXPECT_EQ(recorder.events[0].attempts, 1u);
}

TEST(RunFileStep, SuccessSendsStartedAndCompletedForTheSource) {
  ScratchDir dir;
  write_file(dir / "config.toml", "old");
  EventRecorder recorder;
  // With std::nullopt as the third argument there are no expected bytes, so the source's contents
  // are not compared before the rename.
  ASSERT_TRUE(run_file_step(dir / "config.toml", dir / "config.toml.bak-T", std::nullopt, "原地备份", recorder.sink()));
  EXPECT_EQ(recorder.summary(), (Lines{"原地备份|started|config.toml", "原地备份|completed|config.toml"}));
  // Each event carries the state of the source at its own moment, so the same path exists in the
  // first event and is gone in the second.
  EXPECT_TRUE(recorder.events[0].file->exists);
  EXPECT_FALSE(recorder.events[1].file->exists) << "the completed Event shows the moved source as gone";
  EXPECT_EQ(read_file(dir / "config.toml.bak-T"), "old");
}

TEST(RunFileStep, SharingViolationOnEveryAttemptWaitsAndFailsAfterSix) {
  ScratchDir dir;
  write_file(dir / "config.toml", "old");
  Holder holder(dir / "config.toml");
  EventRecorder recorder;
  const auto start = std::chrono::steady_clock::now();
  auto result = run_file_step(dir / "config.toml", dir / "config.toml.bak-T", std::nullopt, "原地备份", recorder.sink());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "config.toml：原地备份失败；系统错误 32 / 0x00000020。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试");
  // Five waits lie between six attempts: 50 + 100 + 200 + 400 + 800 = 1550 ms. The test really
  // waits this long, and only a lower bound is checked because a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(1550));
  // One started event plus two for each of six attempts gives 1 + 2 * 6 = 13.
  ASSERT_EQ(recorder.events.size(), 13u);
  EXPECT_EQ(recorder.events[0].outcome, "started");
  for (std::uint32_t attempt = 1; attempt <= 6; ++attempt) {
    // Attempt n puts its detailed event at index 2n - 1 and its summary at 2n; attempt 3, for
    // example, is at 5 and 6.
    const auto& detailed = recorder.events[2 * attempt - 1];
    const auto& summary = recorder.events[2 * attempt];
    EXPECT_EQ(detailed.stage, "原地备份/open_source_for_rename");
    EXPECT_EQ(detailed.outcome, "failed");
    EXPECT_EQ(detailed.attempts, attempt);
    EXPECT_EQ(detailed.os_error, 32);
    EXPECT_EQ(detailed.error_kind, "Uncategorized");
    EXPECT_EQ(summary.stage, "原地备份");
    // The last attempt must report "failed", since no further one follows it.
    EXPECT_EQ(summary.outcome, attempt < 6 ? "retry" : "failed");
    EXPECT_EQ(summary.attempts, attempt);
    EXPECT_EQ(summary.target, "config.toml");
  }
  holder.release();
  EXPECT_EQ(read_file(dir / "config.toml"), "old");
  EXPECT_FALSE(fs::exists(dir / "config.toml.bak-T"));
}

TEST(RunFileStep, SharingViolationThatClearsOnTheThirdAttempt) {
  ScratchDir dir;
  write_file(dir / "auth.json", "old");
  Holder holder(dir / "auth.json");
  EventRecorder recorder;
  int retries = 0;
  // The recorder calls this while the step is still running, so the file is released at the second
  // retry event and the third attempt finds it free. The holder must therefore outlive the call.
  recorder.on_event = [&](const tv::diagnostics::Event& event) {
    if (event.outcome == "retry" && ++retries == 2) holder.release();
  };
  ASSERT_TRUE(run_file_step(dir / "auth.json", dir / "auth.json.bak-T", std::nullopt, "原地备份", recorder.sink()));
  EXPECT_EQ(recorder.summary(),
            (Lines{"原地备份|started|auth.json", "原地备份/open_source_for_rename|failed|auth.json", "原地备份|retry|auth.json",
                   "原地备份/open_source_for_rename|failed|auth.json", "原地备份|retry|auth.json", "原地备份|completed|auth.json"}));
}

TEST(RunFileStep, AccessDeniedIsRepeatedOnlyForAWritableReadableSource) {
  SeamReset reset;
  ScratchDir dir;
  // Access denied on the first attempt only.
  tv::config::test_seam::set_hook([](std::string_view point, const fs::path&, std::uint32_t attempt)
                                      -> std::optional<tv::config::test_seam::InjectedFailure> {
    // Failing only attempt 1 at the "rename" point lets a second attempt reach the real file.
    // Returning std::nullopt means no injected failure.
    if (point == "rename" && attempt == 1)
      return tv::config::test_seam::InjectedFailure{"open_source_for_rename", tv::diagnostics::os_error(5), std::nullopt};
    return std::nullopt;
  });

  write_file(dir / "config.toml", "writable");
  EventRecorder writable;
  EXPECT_TRUE(run_file_step(dir / "config.toml", dir / "config.toml.bak-A", std::nullopt, "原地备份", writable.sink()));
  // The four events are started, the detailed failure, retry and completed, which puts the retry
  // at index 2.
  EXPECT_EQ(writable.events.size(), 4u);
  EXPECT_EQ(writable.events[2].outcome, "retry");

  write_file(dir / "auth.json", "read-only");
  // The attribute changes two results: access denied is not repeated, though the hook would let
  // attempt 2 through, and the error text tells the user to remove the read-only attribute.
  SetFileAttributesW((dir / "auth.json").c_str(), FILE_ATTRIBUTE_READONLY);
  EventRecorder readonly;
  auto refused = run_file_step(dir / "auth.json", dir / "auth.json.bak-A", std::nullopt, "原地备份", readonly.sink());
  EXPECT_EQ(refused.error(), "auth.json：原地备份失败；系统错误 5 / 0x00000005。文件为只读，请解除该文件的只读属性后重试");
  EXPECT_EQ(readonly.summary(), (Lines{"原地备份|started|auth.json", "原地备份/open_source_for_rename|failed|auth.json",
                                       "原地备份|failed|auth.json"}));
  EXPECT_EQ(readonly.events[1].error_kind, "PermissionDenied");

  // This source was never created, so its attributes can't be read. The injected code 5 still
  // decides the result: no repeat, and the general permission advice instead of the read-only one.
  EventRecorder unreadable;
  auto gone = run_file_step(dir / "config.toml.tmp.X", dir / "config.toml", std::nullopt, "启用新配置", unreadable.sink());
  EXPECT_EQ(gone.error(),
            "config.toml.tmp.<id>：启用新配置失败；系统错误 5 / 0x00000005。文件权限受限或仍被其他程序占用，请保存任务并关闭官方 Codex 后重试；仍失败时导出诊断");
  EXPECT_EQ(unreadable.events.size(), 3u);
}

// The step must not replace a file already at the destination. Code 183 is not one that is
// retried, so three events are enough: started, detailed failure, failed. The NTSTATUS appears in
// the detailed event only; the summary event keeps the plain kind.
TEST(RunFileStep, AnExistingDestinationFailsAtOnceWithTheRenameStatus) {
  ScratchDir dir;
  write_file(dir / "config.toml", "new");
  write_file(dir / "config.toml.bak-T", "there");
  EventRecorder recorder;
  auto result = run_file_step(dir / "config.toml", dir / "config.toml.bak-T", std::nullopt, "原地备份", recorder.sink());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "config.toml：原地备份失败；系统错误 183 / 0x000000B7。保存未完成，请重试；仍失败时导出详细诊断");
  ASSERT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.events[1].stage, "原地备份/rename_handle");
  EXPECT_EQ(recorder.events[1].error_kind, "AlreadyExists; NTSTATUS=0xC0000035");
  EXPECT_EQ(recorder.events[2].error_kind, "AlreadyExists");
  EXPECT_EQ(recorder.events[2].outcome, "failed");
  EXPECT_EQ(read_file(dir / "config.toml"), "new");
  EXPECT_EQ(read_file(dir / "config.toml.bak-T"), "there");
}

TEST(RunFileStep, ExpectedBytesThatDifferFailWithoutASystemCode) {
  ScratchDir dir;
  write_file(dir / "auth.json.tmp.T", "changed!");
  // The file holds "changed!", 8 bytes. "short" has 5 and stops at the length check; "original"
  // also has 8, so it gets past that and fails on the contents.
  const struct {
    std::string expected;
    std::string sub_step;
  } cases[] = {{"short", "validate_source_length"}, {"original", "validate_source_contents"}};
  // Both passes use the same temporary file, which works because a refused step leaves the source
  // where it was.
  for (const auto& c : cases) {
    EventRecorder recorder;
    auto result = run_file_step(dir / "auth.json.tmp.T", dir / "auth.json", c.expected, "启用新配置", recorder.sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "auth.json.tmp.<id>：启用新配置失败。保存未完成，请重试；仍失败时导出详细诊断");
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[1].stage, "启用新配置/" + c.sub_step);
    EXPECT_EQ(recorder.events[1].error_kind, "InvalidData");
    // A mismatch is found by comparison and not reported by the system, so there is no code here
    // and the user's text leaves out the system error part.
    EXPECT_FALSE(recorder.events[1].os_error);
  }
  EXPECT_FALSE(fs::exists(dir / "auth.json"));
}

TEST(ReportFileStage, PassesAtomicWriteReportsOnUnchanged) {
  ScratchDir dir;
  EventRecorder recorder;
  // The reporter receives a pointer to the sink, so the sink needs a name and must live as long as
  // the callback is used; a temporary would leave the pointer dangling.
  const tv::config::EventSink sink = recorder.sink();
  auto callback = tv::config::file_stage_reporter({dir / "config.toml.tmp.T", &sink});
  callback("replace_private", "retry", 3, 32);
  callback("create_temporary", "started", 1, std::nullopt);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.summary(), (Lines{"replace_private|retry|config.toml.tmp.<id>", "create_temporary|started|config.toml.tmp.<id>"}));
  EXPECT_EQ(recorder.events[0].attempts, 3u);
  EXPECT_EQ(recorder.events[0].os_error, 32);
  EXPECT_FALSE(recorder.events[1].os_error);
  // The file state belongs to the path given to the reporter. Nothing was created there, so it
  // shows as absent.
  EXPECT_FALSE(recorder.events[0].file->exists);
}

}  // namespace
