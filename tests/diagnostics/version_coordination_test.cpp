// Version coordination under Wine: the instance lock across processes and the
// compatibility record on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diagnostics/version_coordination.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;
using tv::test::read_file;
using tv::test::ScratchDir;
using tv::test::write_file;

// The refusal texts are compared whole, as they are the only sign of which check refused. A change
// of wording in the product has to be repeated here.
constexpr std::string_view record_text = "助手兼容记录无法验证。请使用最新版本助手，不要删除已有配置。";
constexpr std::string_view running_text = "已有 Tessarin Velowyn 正在运行。请先关闭现有助手（旧版请从托盘退出），再打开此版本。";
constexpr std::string_view newer_text = "此数据目录已由更新版本助手使用。请关闭此旧版本并打开最新版本助手，避免旧版本回写配置。";
constexpr std::string_view incompatible_text =
    "此数据目录使用了不兼容的助手数据格式。请关闭当前版本并使用最新版本助手，不要删除已有配置。";

// The exact bytes of a written record, with no newline at the end. The version goes in unescaped.
std::string record_of(std::string_view version) {
  return "{\n  \"metadata_schema\": 1,\n  \"shared_state_schema\": 1,\n  \"last_running_version\": \"" + std::string(version) +
         "\"\n}";
}

// Joins both halves of the FILETIME into one count of 100 ns ticks; 0 means the attributes could
// not be read.
std::uint64_t last_write(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// Sets the file's modification time to 2001-01-01, so that any rewrite shows.
void age(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // FILETIME counts from 1601, so this is 400 years: 146,097 days of 864,000,000,000 ticks each.
  const std::uint64_t ticks = 126227808000000000ull;
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// Whether another handle can take the lock now (and gives it back at once).
bool lock_is_free(const fs::path& lock_file) {
  HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // A missing lock file counts as not free, so a true result also proves that the file exists.
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  // Fails at once instead of waiting for the holder. The range starts at offset 0 with the
  // greatest length, so it meets any lock on the file, even though the file is empty: Windows
  // allows locks past the end.
  const bool free = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole);
  // Closing the handle also gives back a lock just taken.
  CloseHandle(file);
  return free;
}

// Folds both results into one string, so that a mismatch prints the refusal. When called on a
// temporary, the lock it holds ends with that statement.
std::string outcome(const std::expected<InstanceLock, std::string>& result) { return result ? "ok" : result.error(); }

TEST(VersionCoordination, FirstStartCreatesDataDirectoryLockAndRecord) {
  ScratchDir root;
  // None of the three nested folders exists yet; the call has to make them all.
  const fs::path data = root / "Local" / "Tessarin" / "Velowyn";
  auto lock = version_coordination(data, "0.1.10");
  ASSERT_TRUE(lock.has_value()) << lock.error();
  EXPECT_TRUE(lock->held());
  // A running instance is known by the lock on this file, not by its presence or content.
  EXPECT_EQ(read_file(data / "assistant.lock"), "");
  EXPECT_EQ(read_file(data / "compatibility.json"), record_of("0.1.10"));
  EXPECT_FALSE(lock_is_free(data / "assistant.lock"));
  // The lock lives exactly as long as its owner.
  *lock = InstanceLock();
  EXPECT_TRUE(lock_is_free(data / "assistant.lock"));
}

TEST(VersionCoordination, StoredRecordDecidesAndIsRewrittenOnlyForAnOlderVersion) {
  // Trailing spaces are valid JSON whitespace, so this record of exactly 65,536 bytes still reads;
  // the last case adds one more and is refused.
  const std::string padded_to_limit = [] {
    std::string text = record_of("0.1.10");
    return text + std::string(65536 - text.size(), ' ');
  }();
  // The running version is 0.1.10. Stored 0.1.9 is older because 9 < 10 as numbers, and
  // 0.1.10-beta.2 because a pre-release ranks below its release; +build.7 does not count, so that
  // record stays. A foreign schema refuses even with the older 0.0.1 beside it. An empty file is
  // refused, not taken for a first start.
  const struct {
    std::string stored;
    std::string_view expected;  // "ok" or the refusal
    bool rewritten;
  } cases[] = {
      {record_of("0.1.10"), "ok", false},
      {R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10+build.7"})", "ok", false},
      {padded_to_limit, "ok", false},
      {record_of("0.1.9"), "ok", true},
      {record_of("0.1.10-beta.2"), "ok", true},
      {record_of("0.0.1"), "ok", true},
      {record_of("0.2.0"), newer_text, false},
      {record_of("0.1.11-alpha"), newer_text, false},
      {R"({"metadata_schema":2,"shared_state_schema":1,"last_running_version":"0.0.1"})", incompatible_text, false},
      {R"({"metadata_schema":1,"shared_state_schema":2,"last_running_version":"0.1.10"})", incompatible_text, false},
      {R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10","extra":1})", record_text, false},
      {R"({"metadata_schema":1,"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10"})", record_text,
       false},
      {R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"01.1.0"})", record_text, false},
      {"{\"metadata_schema\":1,", record_text, false},
      {"", record_text, false},
      {padded_to_limit + " ", record_text, false},  // 65,537 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 100));
    ScratchDir data;
    write_file(data / "compatibility.json", c.stored);
    age(data / "compatibility.json");
    const std::uint64_t before = last_write(data / "compatibility.json");
    {
      auto lock = version_coordination(data.path(), "0.1.10");
      EXPECT_EQ(outcome(lock), c.expected);
      // A refusal never keeps the lock.
      EXPECT_EQ(lock_is_free(data / "assistant.lock"), !lock.has_value());
    }
    if (c.rewritten) {
      EXPECT_EQ(read_file(data / "compatibility.json"), record_of("0.1.10"));
    } else {
      EXPECT_EQ(read_file(data / "compatibility.json"), c.stored);
      // The time is needed as well as the content: in the first case a rewrite would produce the
      // very same bytes.
      EXPECT_EQ(last_write(data / "compatibility.json"), before);
    }
    EXPECT_EQ(read_file(data / "assistant.lock"), "");
  }
}

TEST(VersionCoordination, RunningVersionIsWrittenAsPassed) {
  ScratchDir data;
  write_file(data / "compatibility.json", record_of("0.1.9"));
  // The build part has no weight in comparing but is kept in the record. The lock is dropped at
  // the end of this statement.
  ASSERT_TRUE(version_coordination(data.path(), "0.1.10+local.3").has_value());
  EXPECT_EQ(read_file(data / "compatibility.json"), record_of("0.1.10+local.3"));

  ScratchDir other;
  EXPECT_EQ(outcome(version_coordination(other.path(), "0.1")), record_text);
  // A malformed running version is refused before anything is created in the folder.
  EXPECT_FALSE(fs::exists(other / "assistant.lock"));
  EXPECT_EQ(outcome(version_coordination("C:\\", "0.1.10")), record_text);
}

TEST(VersionCoordination, StateFilesThatAreNotPlainFilesAreRefusedBeforeOpening) {
  {
    ScratchDir data;
    // A folder stands where the lock file belongs. That no record appears shows that the lock step
    // comes first.
    fs::create_directory(data / "assistant.lock");
    EXPECT_EQ(outcome(version_coordination(data.path(), "0.1.10")), record_text);
    EXPECT_FALSE(fs::exists(data / "compatibility.json"));
  }
  {
    ScratchDir data;
    // Here the lock is taken before the record is found unusable, so the refusal must give it
    // back.
    fs::create_directory(data / "compatibility.json");
    EXPECT_EQ(outcome(version_coordination(data.path(), "0.1.10")), record_text);
    EXPECT_TRUE(lock_is_free(data / "assistant.lock"));
  }
  {
    // A link to a directory; links to files and junctions only Windows can show.
    ScratchDir data;
    fs::create_directory(data / "elsewhere");
    tv::test::UnixLink link(data / "elsewhere", data / "assistant.lock");
    EXPECT_EQ(outcome(version_coordination(data.path(), "0.1.10")), record_text);
    EXPECT_FALSE(fs::exists(data / "compatibility.json"));
  }
  {
    ScratchDir root;
    fs::create_directory(root / "real");
    tv::test::UnixLink link(root / "real", root / "linked");
    // A link higher up in the path is refused too, with a text of its own, and no folder is made
    // behind it.
    EXPECT_EQ(outcome(version_coordination(root / "linked" / "Velowyn", "0.1.10")), "无法检查助手数据目录，请检查当前用户权限");
    EXPECT_FALSE(fs::exists(root / "real" / "Velowyn"));
  }
}

// A second application instance in a process of its own.
class Instance {
 public:
  // The file names come from name, so instances sharing a work folder need different ones. An
  // Instance must be declared after its ScratchDir: it is then destroyed first, and its process
  // has ended by the time the folder's owner goes.
  Instance(const fs::path& data, const fs::path& work, const std::wstring& name)
      : result_(work / (name + L".result")), stop_(work / (name + L".stop")) {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    // The helper program must lie in the same folder as the test program.
    const fs::path program = fs::path(std::wstring(self, length)).parent_path() / L"coordination_instance.exe";
    // The arguments are the data folder, version, result file, stop file and this process's id.
    // The paths are quoted without escaping, so none may end in a backslash, which would swallow
    // the closing quote.
    std::wstring command = L"\"" + program.wstring() + L"\" \"" + data.wstring() + L"\" 0.1.10 \"" + result_.wstring() +
                           L"\" \"" + stop_.wstring() + L"\" " +
                           std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, hence the mutable string.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process_))
      throw std::runtime_error("cannot start coordination_instance");
    CloseHandle(process_.hThread);
  }
  // Also ends the process when a test returns early on a failed assertion.
  ~Instance() {
    stop();
    CloseHandle(process_.hProcess);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // "ok" or the refusal the instance got. The instance renames its result into
  // place once written whole; it is read after that, or once the instance has ended.
  std::string outcome() {
    // The 10 ms wait doubles as the pause between looks. A process that dies without a result ends
    // the loop and gives "no result" instead of a hang.
    while (!fs::exists(result_) && WaitForSingleObject(process_.hProcess, 10) == WAIT_TIMEOUT) {
    }
    return fs::exists(result_) ? read_file(result_) : "no result";
  }
  void stop() {
    // May be called twice, as by a test and then the destructor: the handle of an ended process
    // stays signalled, so the second wait returns at once. The wait has no time limit.
    if (!fs::exists(stop_)) write_file(stop_, "");
    WaitForSingleObject(process_.hProcess, INFINITE);
  }

 private:
  // Both files signal by existing: the process makes the result, this class the stop file.
  fs::path result_;
  fs::path stop_;
  PROCESS_INFORMATION process_{};
};

TEST(VersionCoordination, SecondInstanceIsRefusedWhileTheFirstRunsUntouched) {
  ScratchDir work;
  const fs::path data = work / "Velowyn";
  Instance first(data, work.path(), L"first");
  // Waits until the first instance has its lock; without this the calls below could win the race
  // for it.
  ASSERT_EQ(first.outcome(), "ok");
  age(data / "compatibility.json");
  const std::uint64_t before = last_write(data / "compatibility.json");

  EXPECT_EQ(outcome(version_coordination(data, "0.1.10")), running_text);
  EXPECT_EQ(outcome(version_coordination(data, "0.1.11")), running_text) << "the lock comes before the record";
  Instance second(data, work.path(), L"second");
  EXPECT_EQ(second.outcome(), running_text);

  EXPECT_EQ(read_file(data / "compatibility.json"), record_of("0.1.10"));
  EXPECT_EQ(last_write(data / "compatibility.json"), before);
  EXPECT_FALSE(lock_is_free(data / "assistant.lock")) << "the first instance still holds its lock";

  // Returns only after the process has ended, so its lock is gone before the next call.
  first.stop();
  auto after = version_coordination(data, "0.1.10");
  EXPECT_TRUE(after.has_value()) << "the lock ends with the process that held it";
}

}  // namespace
}  // namespace tv::diagnostics
