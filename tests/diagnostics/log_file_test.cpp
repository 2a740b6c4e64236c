// Appending records to the log files: lines, rotation, the cross-process lock and
// the refusal of links and other unexpected entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "diagnostics/event.hpp"
#include "diagnostics/log_file.hpp"
#include "log_test_support.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace {

using namespace tv::diagnostics;
using tv::test::read_file;
using tv::test::ScratchDir;
using tv::test::write_file;
namespace fs = std::filesystem;

Event record(std::string stage) {
  Event e;
  e.version = "0.1.10";
  e.process_id = 1;
  e.timestamp_ms = 2;
  e.operation_id = "op";
  e.operation = "process";
  e.stage = std::move(stage);
  e.outcome = "started";
  return e;
}

std::string line_of(const Event& e) { return serialize_event(e).value() + "\n"; }

struct LogDir {
  ScratchDir scratch;
  fs::path logs = scratch / L"logs";
  LogDir() { fs::create_directory(logs); }
  fs::path current() const { return logs / L"operations.jsonl"; }
  fs::path previous() const { return logs / L"operations.previous.jsonl"; }
  fs::path lock() const { return logs / L"operations.lock"; }
};

void expect_invalid_path(const std::expected<void, IoError>& result) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(result.error().message, "Invalid log path");
  EXPECT_FALSE(result.error().os_code.has_value());
}

TEST(LogFile, AppendsOneCompactLinePerRecordAndCreatesTheFilesOnDemand) {
  LogDir dir;
  ASSERT_TRUE(append_event(dir.logs, record("first")).has_value());
  ASSERT_TRUE(append_event(dir.logs, record("第二")).has_value());
  EXPECT_EQ(read_file(dir.current()), line_of(record("first")) + line_of(record("第二")));
  EXPECT_TRUE(fs::exists(dir.lock()));
  EXPECT_EQ(fs::file_size(dir.lock()), 0u);  // locked, never written
  EXPECT_FALSE(fs::exists(dir.previous()));
}

TEST(LogFile, RotatesAtExactlyTwoMebibytes) {
  for (const bool previous_exists : {false, true}) {
    LogDir dir;
    if (previous_exists) write_file(dir.previous(), "older generation\n");
    const std::string below(log_rotation_bytes - 1, 'a');
    write_file(dir.current(), below);
    ASSERT_TRUE(append_event(dir.logs, record("kept")).has_value());
    // One byte under the boundary: appended (after a line feed, since the file did
    // not end with one).
    EXPECT_EQ(fs::file_size(dir.current()), below.size() + 1 + line_of(record("kept")).size());
    EXPECT_EQ(fs::exists(dir.previous()), previous_exists);

    const std::string full(log_rotation_bytes - 1, 'b');
    write_file(dir.current(), full + "\n");
    ASSERT_TRUE(append_event(dir.logs, record("rotated")).has_value());
    EXPECT_EQ(read_file(dir.current()), line_of(record("rotated")));
    EXPECT_EQ(read_file(dir.previous()), full + "\n");
  }
}

TEST(LogFile, AnUnfinishedLastLineStaysALineOfItsOwn) {
  LogDir dir;
  write_file(dir.current(), line_of(record("whole")) + "{\"version\":\"0.1");
  ASSERT_TRUE(append_event(dir.logs, record("after")).has_value());
  ASSERT_TRUE(append_event(dir.logs, record("later")).has_value());
  EXPECT_EQ(read_file(dir.current()),
            line_of(record("whole")) + "{\"version\":\"0.1\n" + line_of(record("after")) + line_of(record("later")));
  // Every whole line still reads as a record; the damaged one alone does not.
  std::vector<std::string> stages;
  for (const Event& e : tv::test::read_log(dir.current())) stages.push_back(e.stage);
  EXPECT_EQ(stages, (std::vector<std::string>{"whole", "after", "later"}));
}

TEST(LogFile, RefusesDirectoriesInPlaceOfTheLogFiles) {
  for (const wchar_t* name : {L"operations.jsonl", L"operations.previous.jsonl", L"operations.lock"}) {
    LogDir dir;
    fs::create_directory(dir.logs / name);
    expect_invalid_path(append_event(dir.logs, record("x")));
    for (const fs::path& file : {dir.current(), dir.previous(), dir.lock()})
      if (file.filename() != name) {
        EXPECT_FALSE(fs::exists(file)) << file.string();
      }
  }
}

// Links planted under logs, or on the way to it, never redirect a write.
TEST(LogFile, RefusesPlantedLinks) {
  // A link to a file elsewhere. Wine shows it as that plain file, so it is seen
  // only when opened (operations.previous.jsonl is opened only by a rotation: see
  // below); Windows shows the reparse point itself.
  for (const wchar_t* name : {L"operations.jsonl", L"operations.lock"}) {
    SCOPED_TRACE(fs::path(name).string());
    LogDir dir;
    const fs::path elsewhere = dir.scratch / L"elsewhere.txt";
    write_file(elsewhere, "precious\n");
    tv::test::UnixLink link(elsewhere, dir.logs / name);
    expect_invalid_path(append_event(dir.logs, record("x")));
    EXPECT_EQ(read_file(elsewhere), "precious\n");
  }
  for (const wchar_t* name : {L"operations.jsonl", L"operations.previous.jsonl", L"operations.lock"}) {
    // A link to a directory elsewhere.
    SCOPED_TRACE(fs::path(name).string());
    LogDir dir;
    const fs::path elsewhere = dir.scratch / L"elsewhere";
    fs::create_directory(elsewhere);
    tv::test::UnixLink link(elsewhere, dir.logs / name);
    expect_invalid_path(append_event(dir.logs, record("x")));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  {
    // The log directory itself, or a directory above it, is a link.
    LogDir dir;
    const fs::path elsewhere = dir.scratch / L"elsewhere";
    fs::create_directory(elsewhere);
    tv::test::UnixLink logs_link(elsewhere, dir.scratch / L"linked-logs");
    expect_invalid_path(append_event(dir.scratch / L"linked-logs", record("x")));
    fs::create_directory(elsewhere / L"logs");
    tv::test::UnixLink parent_link(elsewhere, dir.scratch / L"linked-parent");
    expect_invalid_path(append_event(dir.scratch / L"linked-parent" / L"logs", record("x")));
    EXPECT_TRUE(fs::is_empty(elsewhere / L"logs"));
  }
}

TEST(LogFile, RefusesAHardLinkedLogFile) {
  LogDir dir;
  const fs::path elsewhere = dir.scratch / L"elsewhere.txt";
  write_file(elsewhere, "precious\n");
  fs::create_hard_link(elsewhere, dir.current());
  expect_invalid_path(append_event(dir.logs, record("x")));
  EXPECT_EQ(read_file(elsewhere), "precious\n");
}

TEST(LogFile, RotationNeverMovesALinkedPreviousGeneration) {
  LogDir dir;
  const fs::path elsewhere = dir.scratch / L"elsewhere.txt";
  write_file(elsewhere, "precious\n");
  write_file(dir.current(), std::string(log_rotation_bytes, 'c'));
  tv::test::UnixLink link(elsewhere, dir.previous());
  expect_invalid_path(append_event(dir.logs, record("x")));
  EXPECT_EQ(read_file(elsewhere), "precious\n");
  EXPECT_EQ(fs::file_size(dir.current()), log_rotation_bytes);
}

TEST(LogFile, AMissingLogDirectoryFailsWithTheSystemCode) {
  ScratchDir scratch;
  auto result = append_event(scratch / L"gone" / L"logs", record("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::NotFound);
  EXPECT_TRUE(result.error().os_code.has_value());
  expect_invalid_path(append_event(L"relative\\logs", record("x")));
}

TEST(LogFile, GivesUpAfterTwentyTriesWhileTheOtherProcessHoldsTheLock) {
  LogDir dir;
  tv::test::HeldLock held(dir.lock());
  // Held well beyond the 20 tries 10 ms apart, so that a loaded machine's longer
  // sleeps cannot let the append through.
  held.release_after(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  auto result = append_event(dir.logs, record("lost"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(result.error().message, "Log is busy");
  EXPECT_FALSE(result.error().os_code.has_value());
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(dir.current()));
}

TEST(LogFile, WaitsForALockReleasedWithinTheTries) {
  LogDir dir;
  tv::test::HeldLock held(dir.lock());
  held.release_after(std::chrono::milliseconds(60));
  ASSERT_TRUE(append_event(dir.logs, record("waited")).has_value());
  EXPECT_EQ(read_file(dir.current()), line_of(record("waited")));
}

TEST(LogFile, ARecordThatCannotBeWrittenLeavesNoTrace) {
  LogDir dir;
  Event bad = record("x");
  bad.stage = std::string("\xc3");
  auto result = append_event(dir.logs, bad);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().os_code.has_value());
  EXPECT_FALSE(fs::exists(dir.current()));
}

}  // namespace
