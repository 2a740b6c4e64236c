// The atomic write against the real file system under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "atomic/atomic_write.hpp"
#include "scratch_dir.hpp"

namespace tv::atomic {
namespace {

namespace fs = std::filesystem;
using tv::test::read_file;
using tv::test::ScratchDir;
using tv::test::write_file;

using Report = std::tuple<std::string, std::string, std::uint32_t, std::optional<std::int32_t>>;

// Collects stage reports in the order they arrive. The callback keeps a pointer to this object, so
// the recorder must stay in place and outlive the write.
struct Recorder {
  std::vector<Report> reports;
  StageCallback callback() {
    return [this](std::string_view stage, std::string_view status, std::uint32_t attempt, std::optional<std::int32_t> code) {
      // The views are copied into strings because they need not stay valid after the call.
      reports.emplace_back(std::string(stage), std::string(status), attempt, code);
    };
  }
  [[nodiscard]] std::vector<Report> of(std::string_view stage) const {
    std::vector<Report> out;
    for (const auto& r : reports)
      if (std::get<0>(r) == stage) out.push_back(r);
    return out;
  }
};

// Directory iteration has no fixed order, so the names are sorted to allow comparison with a
// literal list. Subdirectories are listed but not entered.
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporaries of our writes left in `directory` (named "<target>.tmp.<...>"). Wine's
// ReplaceFileW itself leaves empty "rf*.tmp" files behind when it fails; Windows
// does not, and they are not ours.
std::vector<std::string> our_temporaries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& name : entries(directory))
    if (name.find(".tmp.") != std::string::npos) names.push_back(name);
  return names;
}

// Throws if the error holds another alternative, which fails the test. The reference points into
// `error`, so the result it came from must be kept alive.
const AtomicWriteError::FailedStage& failed_stage(const AtomicWriteError& error) {
  return std::get<AtomicWriteError::FailedStage>(error.detail);
}

// Looks beside the running test program, so the current directory does not matter.
fs::path helper(const wchar_t* name) {
  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return fs::path(std::wstring(self, length)).parent_path() / name;
}

// A second process holding `file` without delete or write sharing for `hold`.
// Holds the file in a process of its own until `release` (or its own end).
class Holder {
 public:
  Holder(const fs::path& file, const fs::path& marker) : release_file_(marker.wstring() + L".release") {
    const fs::path program = helper(L"file_holder.exe");
    // Not const, because CreateProcessW may write to the command line buffer it is given. Each
    // path is quoted so that spaces do not split it.
    std::wstring command = L"\"" + program.wstring() + L"\" \"" + file.wstring() + L"\" \"" + release_file_.wstring() +
                           L"\" \"" + marker.wstring() + L"\" " + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process_))
      throw std::runtime_error("cannot start file_holder");
    // The thread handle is not needed; the process handle is kept for the waits below.
    CloseHandle(process_.hThread);
    // Returns only once the marker exists, so a test never starts its write before the holder has
    // reported. The 5 ms wait on the process is also the polling pause, and it notices a holder
    // that ended early, which would otherwise leave this loop running forever.
    while (!fs::exists(marker)) {
      if (WaitForSingleObject(process_.hProcess, 5) == WAIT_OBJECT_0) throw std::runtime_error("file_holder did not take the file");
    }
  }
  // Also runs when a failed assertion leaves the test early, so the process is gone before the
  // scratch directory, declared earlier, is removed.
  ~Holder() {
    release();
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  void release() {
    // The holder is told to stop by this file appearing. The check makes repeated calls harmless,
    // as when the destructor follows release_and_wait.
    if (!fs::exists(release_file_)) std::ofstream(release_file_).put('x');
  }
  // Releases the file and waits until the holder has closed it.
  void release_and_wait() {
    release();
    // Waiting for the process to end ensures its handles are closed. An ended process stays
    // signalled, so the destructor's later wait returns at once.
    WaitForSingleObject(process_.hProcess, INFINITE);
  }

 private:
  fs::path release_file_;
  PROCESS_INFORMATION process_{};
};

TEST(AtomicWrite, CreatesMissingDirectoriesAndTargetReportingEveryStage) {
  ScratchDir dir;
  const fs::path target = dir / "a" / "b" / "状态.json";
  Recorder recorder;
  auto result = atomic_write(target, "{\"x\": 1}", false, recorder.callback());
  ASSERT_TRUE(result.has_value()) << atomic_write_error_text(result.error());
  EXPECT_EQ(read_file(target), "{\"x\": 1}");
  // The target is the sole entry, so no temporary was left beside it.
  EXPECT_EQ(entries(dir / "a" / "b"), std::vector<std::string>{target.filename().string()});
  // A missing target: ReplaceFileW reports "not found" and the fallback rename
  // creates it within the first attempt.
  const std::vector<Report> expected{
      {"create_temporary", "started", 1, std::nullopt}, {"create_temporary", "completed", 1, std::nullopt},
      {"write_temporary", "started", 1, std::nullopt},  {"write_temporary", "completed", 1, std::nullopt},
      {"sync_temporary", "started", 1, std::nullopt},   {"sync_temporary", "completed", 1, std::nullopt},
      {"replace_file", "started", 1, std::nullopt},     {"replace_file", "completed", 1, std::nullopt},
  };
  // Comparing the whole list also shows what is absent: no retry, no protection stage for an
  // ordinary write, and no report for the directories that were created.
  EXPECT_EQ(recorder.reports, expected);
}

TEST(AtomicWrite, ReplacesExistingContentsAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir / "record.json";
  write_file(target, std::string(5000, 'o'));
  // Both passes write the same target. The first grows it from 5000 to 70000 bytes, the second
  // shrinks it to the 7 of "private", so leftover old bytes would show in either comparison.
  for (const bool private_acl : {false, true}) {
    Recorder recorder;
    const std::string contents = private_acl ? "private" : std::string(70000, 'n');
    auto result = atomic_write(target, contents, private_acl, recorder.callback());
    ASSERT_TRUE(result.has_value()) << atomic_write_error_text(result.error());
    EXPECT_EQ(read_file(target), contents);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"record.json"});
    // A private write replaces the target under a stage name of its own, and is the one that
    // reports protecting the temporary.
    const std::string replace_stage = private_acl ? "replace_private" : "replace_file";
    EXPECT_EQ(recorder.of(replace_stage), (std::vector<Report>{{replace_stage, "started", 1, std::nullopt},
                                                               {replace_stage, "completed", 1, std::nullopt}}));
    const std::vector<Report> protect = recorder.of("protect_temporary");
    if (private_acl) {
      EXPECT_EQ(protect, (std::vector<Report>{{"protect_temporary", "started", 1, std::nullopt},
                                              {"protect_temporary", "completed", 1, std::nullopt}}));
    } else {
      EXPECT_TRUE(protect.empty());
    }
  }
}

// Covers an empty callback, which must not be called, together with empty contents, which must
// still produce a file.
TEST(AtomicWrite, WithoutCallbackStillWrites) {
  ScratchDir dir;
  ASSERT_TRUE(atomic_write(dir / "x.txt", "", false, StageCallback{}).has_value());
  EXPECT_EQ(read_file(dir / "x.txt"), "");
}

// Records every report and lets the holder go when the first attempt has failed.
StageCallback released_after_first_retry(Recorder& recorder, Holder& holder) {
  // The holder is captured by reference and the recorder by pointer, so both must outlive the
  // write that uses this callback.
  return [record = recorder.callback(), &holder](std::string_view stage, std::string_view status, std::uint32_t attempt,
                                                 std::optional<std::int32_t> code) {
    record(stage, status, attempt, code);
    // Waits here instead of only signalling, so the file is already closed when the callback
    // returns.
    if (status == "retry") holder.release_and_wait();
  };
}

TEST(AtomicWrite, AShortSharingViolationIsRetriedThrough) {
  ScratchDir dir;
  const fs::path target = dir / "config.toml";
  write_file(target, "old");
  Recorder recorder;
  {
    // Held through the first attempt, released once it has failed.
    Holder holder(target, dir / "held");
    auto result = atomic_write(target, "new", false, released_after_first_retry(recorder, holder));
    ASSERT_TRUE(result.has_value()) << atomic_write_error_text(result.error());
  }
  EXPECT_EQ(read_file(target), "new");
  const auto replace = recorder.of("replace_file");
  // At least two attempts of two reports each. More are allowed, since the attempt that succeeds
  // need not be the second.
  ASSERT_GE(replace.size(), 4u);
  // The attempt number is taken from the report itself because it is not fixed; the loop below
  // checks the numbering.
  EXPECT_EQ(replace.back(), Report("replace_file", "completed", std::get<2>(replace.back()), std::nullopt));
  // Each failed attempt: "started" then "retry" with the sharing violation.
  for (std::size_t i = 0; i + 1 < replace.size(); i += 2) {
    // Reports come in pairs, so index 0 belongs to attempt 1 and index 2 to attempt 2.
    const std::uint32_t attempt = static_cast<std::uint32_t>(i / 2 + 1);
    EXPECT_EQ(replace[i], Report("replace_file", "started", attempt, std::nullopt));
    // Skips the second half of the last pair, which is "completed" and was checked above. With
    // four reports, i = 0 checks the retry at index 1 and i = 2 checks only its "started".
    if (i + 2 < replace.size()) {
      EXPECT_EQ(replace[i + 1], Report("replace_file", "retry", attempt, 32));
    }
  }
  EXPECT_TRUE(our_temporaries(dir.path()).empty());
}

TEST(AtomicWrite, PrivateRenameOntoAHeldTargetRetriesAccessDeniedWhileNotReadOnly) {
  // Replacing a file that another program holds without delete sharing is refused
  // with "access denied"; the target is not read-only, so it is retried.
  ScratchDir dir;
  const fs::path target = dir / "auth.json";
  write_file(target, "old");
  Recorder recorder;
  {
    // Held through the first attempt, released once it has failed.
    Holder holder(target, dir / "held");
    auto result = atomic_write(target, "new", true, released_after_first_retry(recorder, holder));
    ASSERT_TRUE(result.has_value()) << atomic_write_error_text(result.error());
  }
  EXPECT_EQ(read_file(target), "new");
  const auto replace = recorder.of("replace_private");
  ASSERT_GE(replace.size(), 4u);
  // The same kind of holder gives code 5 here, where the ordinary write sees 32, so this goes
  // through the retry that depends on the target's attributes.
  EXPECT_EQ(replace[1], Report("replace_private", "retry", 1, 5));
  EXPECT_EQ(std::get<1>(replace.back()), "completed");
  EXPECT_TRUE(our_temporaries(dir.path()).empty());
}

TEST(AtomicWrite, SharingViolationHeldLongerFailsAfterSixAttemptsKeepingTheOldFile) {
  ScratchDir dir;
  const fs::path target = dir / "config.toml";
  write_file(target, "old");
  Recorder recorder;
  const auto start = std::chrono::steady_clock::now();
  // Declared outside the block so the error can be examined after the holder has gone.
  std::expected<void, AtomicWriteError> result;
  {
    // Held until every attempt has failed.
    Holder holder(target, dir / "held");
    result = atomic_write(target, "new", false, recorder.callback());
    ASSERT_FALSE(result.has_value());
    const auto waited = std::chrono::steady_clock::now() - start;
    // The five pauses add up to 50 + 100 + 200 + 400 + 800 = 1550 ms; the attempts themselves take
    // time on top, so this is a lower bound.
    EXPECT_GE(waited, std::chrono::milliseconds(1550));
  }
  const auto& stage = failed_stage(result.error());
  EXPECT_EQ(stage.stage, "replace_file");
  EXPECT_EQ(stage.path, target);
  EXPECT_EQ(stage.error.os_code, 32);
  EXPECT_EQ(stage.attempts, 6u);
  const std::string text = atomic_write_error_text(result.error());
  // Only the two ends of the text are compared, because the system's message between them depends
  // on the platform and its language.
  const std::string prefix = "replace_file失败：" + target.string() + "（";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  const std::string suffix = " (os error 32)；尝试 6 次）";
  // Guards the subtraction below, which would wrap around if the text were shorter than the
  // suffix.
  ASSERT_GT(text.size(), prefix.size() + suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);

  auto replace = recorder.of("replace_file");
  // Six attempts with two reports each. Index 9 is the outcome of attempt 5, still a retry, and
  // index 11 that of attempt 6, which reports "failed" instead.
  ASSERT_EQ(replace.size(), 12u);
  EXPECT_EQ(replace[9], Report("replace_file", "retry", 5, 32));
  EXPECT_EQ(replace[11], Report("replace_file", "failed", 6, 32));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(our_temporaries(dir.path()).empty());
}

TEST(AtomicWrite, ReadOnlyTargetFailsAtOnceAndTheTemporaryIsDeleted) {
  ScratchDir dir;
  const fs::path target = dir / "auth.json";
  write_file(target, "old");
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  Recorder recorder;
  auto result = atomic_write(target, "new", false, recorder.callback());
  // Cleared before the first assertion, since a failing one returns at once and Windows refuses to
  // delete a read-only file during cleanup.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(result.has_value());
  const auto& stage = failed_stage(result.error());
  EXPECT_EQ(stage.stage, "replace_file");
  EXPECT_EQ(stage.path, target);
  EXPECT_EQ(stage.error.os_code, 5);
  // The code is 5, as for a held private target, but the read-only attribute rules out a retry, so
  // the first attempt is also the last.
  EXPECT_EQ(stage.attempts, 1u);
  EXPECT_EQ(recorder.of("replace_file"),
            (std::vector<Report>{{"replace_file", "started", 1, std::nullopt}, {"replace_file", "failed", 1, 5}}));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(our_temporaries(dir.path()).empty());
}

TEST(AtomicWrite, InvalidTargetsAndUncreatableDirectory) {
  ScratchDir dir;
  // A drive root is refused as a path, while a path ending in `..` is refused for its file name;
  // the two have separate texts.
  auto root = atomic_write("C:\\", "x", false, {});
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(atomic_write_error_text(root.error()), "无效的路径");

  auto dot_dot = atomic_write(dir / "sub" / "..", "x", false, {});
  ASSERT_FALSE(dot_dot.has_value());
  EXPECT_EQ(atomic_write_error_text(dot_dot.error()), "无效的文件名");

  // An ordinary file stands where a directory is needed, so `sub` cannot be created below it.
  write_file(dir / "plain", "file");
  Recorder recorder;
  auto blocked = atomic_write(dir / "plain" / "sub" / "x.json", "x", false, recorder.callback());
  ASSERT_FALSE(blocked.has_value());
  const auto& stage = failed_stage(blocked.error());
  EXPECT_EQ(stage.stage, "create_directory");
  // The error names the directory that could not be made, not the target.
  EXPECT_EQ(stage.path, dir / "plain" / "sub");
  EXPECT_EQ(stage.attempts, 1u);
  EXPECT_TRUE(stage.error.os_code.has_value());
  // Directory creation comes before the reported stages, so its failure reaches the caller through
  // the returned error alone.
  EXPECT_TRUE(recorder.reports.empty());
  EXPECT_EQ(read_file(dir / "plain"), "file");
}

}  // namespace
}  // namespace tv::atomic
