// Appending records to the log files: lines, rotation, the cross-process lock and
// the refusal of links and other unexpected entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "diagnostics/event.hpp"
#include "diagnostics/log_file.hpp"
#include "log_test_support.hpp"
#include "test_log_lock_settings.hpp"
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
  EXPECT_EQ(result.error().message, "Invalid log path") << "os error " << result.error().os_code.value_or(0);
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

// The names of the generations that a rotation moved aside for deletion.
std::vector<std::wstring> deleted_generations(const LogDir& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir.logs)) {
    const std::wstring name = entry.path().filename().native();
    if (name.ends_with(L".deleted")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A generation moved aside stays only until it can be deleted: a read-only previous
// generation is deleted by the rotation itself, and one left by an earlier failure
// or by a process that ended in between goes at the next rotation or when a process
// first opens the log.
TEST(LogFile, NoPreviousGenerationStaysForGood) {
  const std::wstring leftover = L"operations.previous.jsonl.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.deleted";
  const auto plant_leftover = [&](const LogDir& dir) {
    write_file(dir.logs / leftover, "older generation\n");
    ASSERT_TRUE(SetFileAttributesW((dir.logs / leftover).c_str(), FILE_ATTRIBUTE_READONLY));
  };
  const std::string full(log_rotation_bytes, 'f');
  {
    SCOPED_TRACE("a read-only previous generation");
    LogDir dir;
    write_file(dir.previous(), "older generation\n");
    ASSERT_TRUE(SetFileAttributesW(dir.previous().c_str(), FILE_ATTRIBUTE_READONLY));
    write_file(dir.current(), full);
    ASSERT_TRUE(append_event(dir.logs, record("rotated")).has_value());
    EXPECT_EQ(read_file(dir.current()), line_of(record("rotated")));
    EXPECT_EQ(read_file(dir.previous()), full);
    EXPECT_EQ(deleted_generations(dir), std::vector<std::wstring>{});
  }
  {
    SCOPED_TRACE("left before the log was first opened");
    LogDir dir;
    plant_leftover(dir);
    // Names that only look alike are not the log's.
    write_file(dir.logs / L"operations.previous.jsonl.deleted", "kept");
    write_file(dir.logs / L"notes.deleted", "kept");
    ASSERT_TRUE(append_event(dir.logs, record("first")).has_value());
    EXPECT_EQ(deleted_generations(dir), (std::vector<std::wstring>{L"notes.deleted", L"operations.previous.jsonl.deleted"}));
  }
  {
    SCOPED_TRACE("left while the log was open");
    LogDir dir;
    ASSERT_TRUE(append_event(dir.logs, record("first")).has_value());
    plant_leftover(dir);
    write_file(dir.current(), full);
    ASSERT_TRUE(append_event(dir.logs, record("rotated")).has_value());
    EXPECT_EQ(deleted_generations(dir), std::vector<std::wstring>{});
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

// An append checks again what can have changed since the last one of this process:
// each case is planted before the first append and between two appends.
struct Planting {
  LogDir dir;
  bool after_an_append;
  explicit Planting(bool after) : after_an_append(after) {
    if (after_an_append) {
      EXPECT_TRUE(append_event(dir.logs, record("before")).has_value());
    }
  }
  // Moves a log file out of the way (a held log file can be renamed, as the other
  // process's rotation does) so that something else can take its name.
  void clear(const fs::path& file) const {
    if (fs::exists(file)) fs::rename(file, dir.scratch / (file.filename().wstring() + L".moved"));
  }
  // Whatever the appends wrote: nothing beyond the record before the planting.
  void expect_nothing_new() const {
    const fs::path moved = dir.scratch / L"operations.jsonl.moved";
    for (const fs::path& file : {dir.current(), moved})
      if (fs::is_regular_file(file)) {
        EXPECT_EQ(read_file(file), line_of(record("before"))) << file.string();
      }
  }
};

// The names checked at every append. Once the log is open, operations.previous.jsonl
// is checked when a rotation opens it (RotationNeverMovesALinkedPreviousGeneration).
std::vector<const wchar_t*> planted_names(bool after_an_append) {
  if (after_an_append) return {L"operations.jsonl"};
  return {L"operations.jsonl", L"operations.previous.jsonl"};
}

TEST(LogFile, RefusesDirectoriesInPlaceOfTheLogFiles) {
  for (const bool after : {false, true}) {
    for (const wchar_t* name : planted_names(after)) {
      SCOPED_TRACE(fs::path(name).string() + (after ? " after an append" : ""));
      Planting planting(after);
      const LogDir& dir = planting.dir;
      planting.clear(dir.logs / name);
      fs::create_directory(dir.logs / name);
      expect_invalid_path(append_event(dir.logs, record("x")));
      expect_invalid_path(append_event(dir.logs, record("x")));
      planting.expect_nothing_new();
      if (!after) {
        EXPECT_FALSE(fs::exists(dir.lock()));
      }
    }
  }
  LogDir dir;
  fs::create_directory(dir.lock());
  expect_invalid_path(append_event(dir.logs, record("x")));
  EXPECT_FALSE(fs::exists(dir.current()));
}

// Between appends the log directory and operations.lock are held without delete
// sharing: neither can be renamed, deleted or replaced meanwhile.
TEST(LogFile, TheLogDirectoryAndTheLockStayInPlaceBetweenAppends) {
  LogDir dir;
  ASSERT_TRUE(append_event(dir.logs, record("first")).has_value());
  EXPECT_FALSE(MoveFileExW(dir.logs.c_str(), (dir.scratch / L"moved").c_str(), 0));
  EXPECT_FALSE(RemoveDirectoryW(dir.logs.c_str()));
  EXPECT_FALSE(MoveFileExW(dir.lock().c_str(), (dir.scratch / L"moved.lock").c_str(), 0));
  EXPECT_FALSE(DeleteFileW(dir.lock().c_str()));
  ASSERT_TRUE(append_event(dir.logs, record("second")).has_value());
  EXPECT_EQ(read_file(dir.current()), line_of(record("first")) + line_of(record("second")));

  // Another log directory in the same process takes the place of the first, which
  // is then let go.
  LogDir other;
  ASSERT_TRUE(append_event(other.logs, record("elsewhere")).has_value());
  EXPECT_TRUE(MoveFileExW(dir.logs.c_str(), (dir.scratch / L"moved").c_str(), 0));
}

// Links planted under logs, or on the way to it, never redirect a write.
TEST(LogFile, RefusesPlantedLinks) {
  for (const bool after : {false, true}) {
    // A link to a file elsewhere. Wine shows it as that plain file, so it is seen
    // only when opened (operations.previous.jsonl is opened only by a rotation: see
    // below); Windows shows the reparse point itself.
    {
      SCOPED_TRACE(after ? "operations.jsonl after an append" : "operations.jsonl");
      Planting planting(after);
      const LogDir& dir = planting.dir;
      const fs::path elsewhere = dir.scratch / L"elsewhere.txt";
      write_file(elsewhere, "precious\n");
      planting.clear(dir.current());
      tv::test::UnixLink link(elsewhere, dir.current());
      expect_invalid_path(append_event(dir.logs, record("x")));
      EXPECT_EQ(read_file(elsewhere), "precious\n");
    }
    for (const wchar_t* name : planted_names(after)) {
      // A link to a directory elsewhere.
      SCOPED_TRACE(fs::path(name).string() + (after ? " after an append" : ""));
      Planting planting(after);
      const LogDir& dir = planting.dir;
      const fs::path elsewhere = dir.scratch / L"elsewhere";
      fs::create_directory(elsewhere);
      planting.clear(dir.logs / name);
      tv::test::UnixLink link(elsewhere, dir.logs / name);
      expect_invalid_path(append_event(dir.logs, record("x")));
      EXPECT_TRUE(fs::is_empty(elsewhere));
      planting.expect_nothing_new();
    }
  }
  for (const bool to_directory : {false, true}) {
    // operations.lock, before the first append (later it cannot be replaced: see
    // TheLogDirectoryAndTheLockStayInPlaceBetweenAppends).
    SCOPED_TRACE(to_directory ? "operations.lock, a directory" : "operations.lock, a file");
    LogDir dir;
    const fs::path elsewhere = dir.scratch / L"elsewhere";
    if (to_directory) {
      fs::create_directory(elsewhere);
    } else {
      write_file(elsewhere, "precious\n");
    }
    tv::test::UnixLink link(elsewhere, dir.lock());
    expect_invalid_path(append_event(dir.logs, record("x")));
    EXPECT_FALSE(fs::exists(dir.current()));
  }
  {
    // The log directory itself, or a directory above it, is a link.
    SCOPED_TRACE("linked log directory");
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
  {
    // A directory above logs replaced by a link between two appends (which Wine
    // allows while logs is held; Windows refuses to rename it): the link is not
    // followed, and the held directory, no longer where its path leads, is not
    // written either. The append that finds the change fails (how depends on
    // Wine's view of the held directory); the next one walks the path again.
    SCOPED_TRACE("directory above replaced");
    LogDir dir;
    const fs::path parent = dir.scratch / L"parent";
    fs::create_directories(parent / L"logs");
    ASSERT_TRUE(append_event(parent / L"logs", record("before")).has_value());
    const fs::path elsewhere = dir.scratch / L"elsewhere";
    fs::create_directories(elsewhere / L"logs");
    if (MoveFileExW(parent.c_str(), (dir.scratch / L"moved").c_str(), 0)) {
      tv::test::UnixLink link(elsewhere, parent);
      EXPECT_FALSE(append_event(parent / L"logs", record("after")).has_value());
      expect_invalid_path(append_event(parent / L"logs", record("after")));
      EXPECT_TRUE(fs::is_empty(elsewhere / L"logs"));
      EXPECT_EQ(read_file(dir.scratch / L"moved" / L"logs" / L"operations.jsonl"), line_of(record("before")));
    }
  }
}

TEST(LogFile, RefusesAHardLinkedLogFile) {
  for (const bool after : {false, true}) {
    SCOPED_TRACE(after ? "after an append" : "before the first append");
    Planting planting(after);
    const LogDir& dir = planting.dir;
    const fs::path elsewhere = dir.scratch / L"elsewhere.txt";
    write_file(elsewhere, "precious\n");
    planting.clear(dir.current());
    fs::create_hard_link(elsewhere, dir.current());
    expect_invalid_path(append_event(dir.logs, record("x")));
    EXPECT_EQ(read_file(elsewhere), "precious\n");
  }
  // A second name given to the log file itself.
  LogDir dir;
  ASSERT_TRUE(append_event(dir.logs, record("before")).has_value());
  fs::create_hard_link(dir.current(), dir.scratch / L"second-name.txt");
  expect_invalid_path(append_event(dir.logs, record("x")));
  EXPECT_EQ(read_file(dir.current()), line_of(record("before")));
}

TEST(LogFile, RotationNeverMovesALinkedPreviousGeneration) {
  for (const bool after : {false, true}) {
    for (const bool to_directory : {false, true}) {
      SCOPED_TRACE(std::string(to_directory ? "directory" : "file") + (after ? " after an append" : ""));
      Planting planting(after);
      const LogDir& dir = planting.dir;
      const fs::path elsewhere = dir.scratch / L"elsewhere";
      if (to_directory) {
        fs::create_directory(elsewhere);
      } else {
        write_file(elsewhere, "precious\n");
      }
      const std::string full(log_rotation_bytes, 'c');
      write_file(dir.current(), full);
      tv::test::UnixLink link(elsewhere, dir.previous());
      expect_invalid_path(append_event(dir.logs, record("x")));
      if (to_directory) {
        EXPECT_TRUE(fs::is_empty(elsewhere));
      } else {
        EXPECT_EQ(read_file(elsewhere), "precious\n");
      }
      EXPECT_EQ(read_file(dir.current()), full);
    }
  }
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
  tv::test::HeldLock held(dir.lock());  // held until the append has given up
  const tv::test::LogLockRefusals refusals;
  const auto start = std::chrono::steady_clock::now();
  auto result = append_event(dir.logs, record("lost"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(result.error().message, "Log is busy");
  EXPECT_FALSE(result.error().os_code.has_value());
  EXPECT_EQ(refusals.count(), 20);
  EXPECT_GE(waited, std::chrono::milliseconds(190));  // 10 ms between tries
  EXPECT_FALSE(fs::exists(dir.current()));
}

TEST(LogFile, WaitsForALockReleasedWithinTheTries) {
  LogDir dir;
  tv::test::HeldLock held(dir.lock());
  // Released once the first try has found it held.
  const tv::test::LogLockRefusals refusals([&](int attempt) {
    if (attempt == 0) held.release();
  });
  ASSERT_TRUE(append_event(dir.logs, record("waited")).has_value());
  EXPECT_EQ(refusals.count(), 1);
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
