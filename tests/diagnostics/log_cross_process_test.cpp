// Two processes (this test and a second copy of its executable) append to the same
// log at once, as the application and the elevated worker do.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <map>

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
std::string append_records(const fs::path& data, HANDLE ready, HANDLE go) {
  init_log_context(data);
  SetEvent(ready);
  WaitForSingleObject(go, 30000);
  for (int i = 0; i < records_per_process; ++i) {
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
  const std::string failure = append_records(data, ready, go);
  tv::test::write_file(fs::path(data) / L"child-result.txt", failure);
  CloseHandle(ready);
  CloseHandle(go);
}

TEST(LogAcrossProcesses, TwoProcessesAppendingAtOnceLeaveOnlyWholeLines) {
  if (log_context_facts()) GTEST_SKIP() << "needs a process of its own";
  tv::test::ScratchDir scratch;
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  const std::wstring ready_name = L"Local\\tv-log-ready-" + suffix;
  const std::wstring go_name = L"Local\\tv-log-go-" + suffix;
  HANDLE child_ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  HANDLE own_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, go_name.c_str());
  ASSERT_TRUE(child_ready && own_ready && go);

  SetEnvironmentVariableW(L"TV_LOG_CHILD_DATA", scratch.path().c_str());
  SetEnvironmentVariableW(L"TV_LOG_CHILD_READY", ready_name.c_str());
  SetEnvironmentVariableW(L"TV_LOG_CHILD_GO", go_name.c_str());
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=LogChild.DISABLED_AppendRecords";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  ASSERT_EQ(WaitForSingleObject(child_ready, 60000), WAIT_OBJECT_0);

  // Both processes start their appends at the same moment.
  std::thread release([&] {
    WaitForSingleObject(own_ready, INFINITE);
    SetEvent(go);
  });
  const std::string own_failure = append_records(scratch.path(), own_ready, go);
  release.join();
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(child.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u);
  const std::string child_failure = tv::test::read_file(scratch / L"child-result.txt");

  // Every line of both generations is one whole record, in each process's order.
  const fs::path logs = scratch / L"logs";
  ASSERT_TRUE(fs::exists(logs / L"operations.previous.jsonl")) << "no rotation happened";
  std::map<std::uint32_t, std::vector<std::uint64_t>> sequence;
  for (const wchar_t* name : {L"operations.previous.jsonl", L"operations.jsonl"}) {
    const std::string text = tv::test::read_file(logs / name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      ++lines;
      auto record = read_event(std::string_view(text).substr(start, end - start));
      ASSERT_TRUE(record.has_value()) << "torn or interleaved line " << lines << " of " << fs::path(name).string();
      ASSERT_EQ(record->error_kind, padding);
      sequence[record->process_id].push_back(record->completed.value());
    }
  }
  ASSERT_EQ(sequence.size(), 2u);
  ASSERT_TRUE(sequence.contains(GetCurrentProcessId()));
  ASSERT_TRUE(sequence.contains(child.dwProcessId));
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
  check(child.dwProcessId, child_failure);
  RecordProperty("own_records", static_cast<int>(sequence[GetCurrentProcessId()].size()));
  RecordProperty("child_records", static_cast<int>(sequence[child.dwProcessId].size()));

  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(child_ready);
  CloseHandle(own_ready);
  CloseHandle(go);
}

}  // namespace
