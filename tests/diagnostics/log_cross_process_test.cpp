// Two processes (this test and a second copy of its executable) append to the same
// log at once, as the application and the elevated worker do.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/log_file.hpp"
#include "log_test_support.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace tv::diagnostics;
namespace fs = std::filesystem;

constexpr int records_per_process = 1000;

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? value : L"";
}

// Large enough that the two thousand records pass the rotation size once.
const std::string padding(1400, 'p');

// Waits for the other side, appends its records and returns the context's last
// write failure ("none" when every write succeeded).
std::string append_records(const fs::path& data, HANDLE ready, HANDLE go, int count = records_per_process) {
  init_log_context(data);
  SetEvent(ready);
  WaitForSingleObject(go, INFINITE);
  for (int i = 0; i < count; ++i) {
    Event e = new_event("concurrent_append", "progress");
    e.completed = static_cast<std::uint64_t>(i);
    e.error_kind = padding;
    emit_event(std::move(e));
  }
  return log_context_facts()->last_write_failure.value_or("none");
}

// The second process: started by the test below with its directory and the names
// of its two events in the environment.
TEST(LogChild, DISABLED_AppendRecords) {
  const std::wstring data = environment(L"TV_LOG_CHILD_DATA");
  ASSERT_FALSE(data.empty());
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, environment(L"TV_LOG_CHILD_READY").c_str());
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, environment(L"TV_LOG_CHILD_GO").c_str());
  ASSERT_TRUE(ready && go);
  const std::wstring count = environment(L"TV_LOG_CHILD_COUNT");
  const std::string failure =
      append_records(data, ready, go, count.empty() ? records_per_process : std::stoi(count));
  tv::test::write_file(fs::path(data) / L"child-result.txt", failure);
  CloseHandle(ready);
  CloseHandle(go);
}

// The second process, started with the data directory and the names of its two
// events ("ready" set by the child, "go" by this process).
struct Child {
  HANDLE ready = nullptr;
  HANDLE go = nullptr;
  PROCESS_INFORMATION process{};

  Child(const fs::path& data, int count) {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const std::wstring ready_name = L"Local\\tv-log-ready-" + suffix;
    const std::wstring go_name = L"Local\\tv-log-go-" + suffix;
    ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    go = CreateEventW(nullptr, TRUE, FALSE, go_name.c_str());
    if (!ready || !go) throw std::runtime_error("cannot create the events");
    SetEnvironmentVariableW(L"TV_LOG_CHILD_DATA", data.c_str());
    SetEnvironmentVariableW(L"TV_LOG_CHILD_READY", ready_name.c_str());
    SetEnvironmentVariableW(L"TV_LOG_CHILD_GO", go_name.c_str());
    SetEnvironmentVariableW(L"TV_LOG_CHILD_COUNT", std::to_wstring(count).c_str());
    wchar_t exe[MAX_PATH];
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0) throw std::runtime_error("no module name");
    std::wstring command = L"\"" + std::wstring(exe) +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=LogChild.DISABLED_AppendRecords";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      throw std::runtime_error("cannot start the second process");
  }
  ~Child() {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(ready);
    CloseHandle(go);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The child's exit code once it has ended.
  DWORD wait_for_end() const {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    return exit_code;
  }
};

// The whole lines of a log file, read as records.
std::vector<Event> whole_records(const fs::path& file) {
  const std::string text = tv::test::read_file(file);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<Event> records;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    auto record = read_event(std::string_view(text).substr(start, end - start));
    EXPECT_TRUE(record.has_value()) << "torn or interleaved line " << records.size() + 1 << " of " << file.string();
    if (!record) break;
    records.push_back(std::move(*record));
  }
  return records;
}

TEST(LogAcrossProcesses, TwoProcessesAppendingAtOnceLeaveOnlyWholeLines) {
  if (log_context_facts()) GTEST_SKIP() << "needs a process of its own";
  tv::test::ScratchDir scratch;
  HANDLE own_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(own_ready);
  Child child(scratch.path(), records_per_process);
  HANDLE go = child.go;
  ASSERT_EQ(WaitForSingleObject(child.ready, INFINITE), WAIT_OBJECT_0);

  // Both processes start their appends at the same moment.
  std::thread release([&] {
    WaitForSingleObject(own_ready, INFINITE);
    SetEvent(go);
  });
  const std::string own_failure = append_records(scratch.path(), own_ready, go);
  release.join();
  EXPECT_EQ(child.wait_for_end(), 0u);
  const DWORD child_id = child.process.dwProcessId;
  const std::string child_failure = tv::test::read_file(scratch / L"child-result.txt");

  // Every line of both generations is one whole record, in each process's order.
  const fs::path logs = scratch / L"logs";
  ASSERT_TRUE(fs::exists(logs / L"operations.previous.jsonl")) << "no rotation happened";
  std::map<std::uint32_t, std::vector<std::uint64_t>> sequence;
  for (const wchar_t* name : {L"operations.previous.jsonl", L"operations.jsonl"}) {
    for (const Event& record : whole_records(logs / name)) {
      ASSERT_EQ(record.error_kind, padding);
      sequence[record.process_id].push_back(record.completed.value());
    }
  }
  ASSERT_EQ(sequence.size(), 2u);
  ASSERT_TRUE(sequence.contains(GetCurrentProcessId()));
  ASSERT_TRUE(sequence.contains(child_id));
  for (auto& [pid, completed] : sequence)
    EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()) &&
                std::adjacent_find(completed.begin(), completed.end()) == completed.end())
        << "process " << pid;

  // A record is missing only where its append gave up waiting for the lock, which
  // leaves exactly that failure behind.
  const auto check = [&](std::uint32_t pid, const std::string& failure) {
    const std::size_t written = sequence[pid].size();
    if (written == records_per_process) {
      EXPECT_EQ(failure, "none") << "process " << pid;
    } else {
      EXPECT_EQ(failure, "log_write_failed_os_None") << "process " << pid << " wrote " << written;
    }
  };
  check(GetCurrentProcessId(), own_failure);
  check(child_id, child_failure);
  RecordProperty("own_records", static_cast<int>(sequence[GetCurrentProcessId()].size()));
  RecordProperty("child_records", static_cast<int>(sequence[child_id].size()));
  CloseHandle(own_ready);
}

// This process keeps the log open after one append and then stays idle while the
// other one appends through two rotations: the second rotation deletes the file
// this process still holds, and must not fail because of it.
TEST(LogAcrossProcesses, AnIdleProcessHoldingTheLogNeverBlocksTheOthersRotation) {
  if (log_context_facts()) GTEST_SKIP() << "needs a process of its own";
  tv::test::ScratchDir scratch;
  const fs::path logs = scratch / L"logs";
  fs::create_directory(logs);
  Event first = new_event("idle_holder", "started");
  first.error_kind = padding;
  ASSERT_TRUE(append_event(logs, first).has_value());

  // Enough records for two rotations.
  const int count = static_cast<int>(2 * log_rotation_bytes / padding.size()) + 100;
  Child child(scratch.path(), count);
  SetEvent(child.go);
  EXPECT_EQ(child.wait_for_end(), 0u);
  EXPECT_EQ(tv::test::read_file(scratch / L"child-result.txt"), "none");

  // The later generations hold every record of the other process, in order, and
  // this process appends to the current one again.
  std::vector<std::uint64_t> completed;
  for (const wchar_t* name : {L"operations.previous.jsonl", L"operations.jsonl"})
    for (const Event& record : whole_records(logs / name)) completed.push_back(record.completed.value());
  ASSERT_FALSE(completed.empty());
  for (std::size_t i = 1; i < completed.size(); ++i) ASSERT_EQ(completed[i], completed[i - 1] + 1);
  EXPECT_EQ(completed.back(), static_cast<std::uint64_t>(count - 1));

  ASSERT_TRUE(append_event(logs, new_event("idle_holder", "completed")).has_value());
  EXPECT_EQ(whole_records(logs / L"operations.jsonl").back().stage, "idle_holder");
  // The generation this process held is gone once it let go of it.
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(logs)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"operations.jsonl", L"operations.lock", L"operations.previous.jsonl"}));
}

}  // namespace
