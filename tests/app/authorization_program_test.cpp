// The authorization commands in the running program (its test build), which starts
// its own executable as the elevated worker through ShellExecuteExW "runas" (Wine
// starts it at once). Every Wine process reads as elevated, so the test build's
// switch makes the application read as not elevated; the worker reads its real
// token. The program uses the prefix's real data directory: these tests run alone.
#include <windows.h>
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "diagnostics/event.hpp"
#include "diagnostics/paths.hpp"
#include "environment_variable.hpp"
#include "log_records.hpp"
#include "program_under_test.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tv::test;
using testing::Contains;
using testing::Not;

class AuthorizationProgram : public testing::Test {
 protected:
  // Wine brings up its desktop process the first time a "runas" child gets its own
  // console, and that process lives on with the standard handles of whoever
  // started it. Started from here, it holds this test's (the harness allows for
  // that) and never the pipes through which the test reads the program's output.
  static void SetUpTestSuite() {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = L"cmd.exe";
    info.lpParameters = L"/c exit 0";
    info.nShow = SW_HIDE;
    if (ShellExecuteExW(&info) && info.hProcess) {
      WaitForSingleObject(info.hProcess, 60000);
      CloseHandle(info.hProcess);
    }
  }
  void SetUp() override {
    data_ = tv::diagnostics::data_directory().value();
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
    SetEnvironmentVariableW(L"TV_TEST_MESSAGE_BOX_FILE", (scratch_ / "boxes.jsonl").c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TV_TEST_APPLICATION_UNELEVATED", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }
  std::vector<tv::diagnostics::Event> log() const { return read_log(data_ / "logs" / "operations.jsonl"); }
  std::vector<std::string> records_of(DWORD id) const {
    std::vector<std::string> lines;
    for (const auto& r : log()) {
      if (r.process_id != id) continue;
      std::string line = r.stage + " " + r.outcome;
      if (r.exit_code) line += " exit " + std::to_string(*r.exit_code);
      lines.push_back(line);
    }
    return lines;
  }
  // Ids of the worker processes started so far, in order.
  std::vector<DWORD> workers() const {
    std::vector<DWORD> ids;
    for (const auto& r : log())
      if (r.stage == "process_start" && r.outcome == "installation_worker") ids.push_back(r.process_id);
    return ids;
  }
  // Waits until the process with that id has ended (it may be gone already).
  static void wait_gone(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return;
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
  static std::string call(const ProgramUnderTest::Page& page, const std::string& command) {
    return post_to_ipc(page, "/invoke/" + command).body;
  }

  std::filesystem::path data_;
  ScratchDir scratch_{"tv-authorization-program"};
};

TEST_F(AuthorizationProgram, AnUnelevatedApplicationStartsItsOwnVerifiedWorkerAndEndsItOnRelease) {
  SetEnvironmentVariableW(L"TV_TEST_APPLICATION_UNELEVATED", L"1");
  ProgramUnderTest program;
  const auto page = program.page();
  ASSERT_TRUE(page.has_value());

  ASSERT_EQ(call(*page, "companion_authorize_installation"), "null");
  ASSERT_EQ(workers().size(), 1u);
  const DWORD first = workers()[0];
  auto lines = records_of(program.id());
  const std::vector<std::string> authorize = {
      "command started", "permission_check started", "administrator_authorization started",
      "installation_authorization started", "installation_helper launch_requested", "installation_helper launched",
      "installation_authorization peer_verified", "command completed"};
  EXPECT_TRUE(std::search(lines.begin(), lines.end(), authorize.begin(), authorize.end()) != lines.end());

  // A usable session is kept: no second worker, no second prompt.
  const auto before = records_of(program.id()).size();
  ASSERT_EQ(call(*page, "companion_authorize_installation"), "null");
  lines = records_of(program.id());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{"command started", "permission_check started", "command completed"}));
  EXPECT_EQ(workers().size(), 1u);

  // A worker that ended is replaced by a new one.
  HANDLE stopped = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
  ASSERT_NE(stopped, nullptr);
  TerminateProcess(stopped, 9);
  WaitForSingleObject(stopped, 60000);
  CloseHandle(stopped);
  ASSERT_EQ(call(*page, "companion_authorize_installation"), "null");
  ASSERT_EQ(workers().size(), 2u);
  const DWORD second = workers()[1];

  // Release: the pipe closes and the worker ends by itself.
  ASSERT_EQ(call(*page, "companion_release_installation_authorization"), "null");
  wait_gone(second);
  EXPECT_THAT(records_of(second), Contains("authorization_session closed"));
  EXPECT_EQ(records_of(second).back(), "installation_worker completed exit 0");

  // The application goes away under a new worker: the worker goes too (its pipe
  // closes, or its watchdog sees the parent end, whichever comes first).
  ASSERT_EQ(call(*page, "companion_authorize_installation"), "null");
  ASSERT_EQ(workers().size(), 3u);
  HANDLE application = OpenProcess(PROCESS_TERMINATE, FALSE, program.id());
  TerminateProcess(application, 5);
  CloseHandle(application);
  wait_gone(workers()[2]);
  const auto last = records_of(workers()[2]);
  EXPECT_TRUE(std::find(last.begin(), last.end(), "authorization_session closed") != last.end() ||
              std::find(last.begin(), last.end(), "installation_parent_exit failed exit 1") != last.end());
}

TEST_F(AuthorizationProgram, AWorkerThatNeverGreetsEndsTheAuthorizationAtTheHandshakeLimit) {
  SetEnvironmentVariableW(L"TV_TEST_APPLICATION_UNELEVATED", L"1");
  // The worker opens and checks its pipe and then holds its greeting back; the
  // test build's shortened limit ends the wait.
  const ScopedEnvironmentVariable silent(L"TV_TEST_WORKER_SILENT", L"1");
  const ScopedEnvironmentVariable limit(L"TV_TEST_HANDSHAKE_MS", L"2000");
  ProgramUnderTest program;
  const auto page = program.page();
  ASSERT_TRUE(page.has_value());

  const auto answer = post_to_ipc(*page, "/invoke/companion_authorize_installation");
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.body.find("管理员授权连接超时，请重试"), std::string::npos) << answer.body;
  EXPECT_THAT(records_of(program.id()), Contains("installation_authorization timeout"));
  // The session was ended: the silent worker, which never leaves by itself, is gone.
  ASSERT_EQ(workers().size(), 1u);
  wait_gone(workers()[0]);
  EXPECT_EQ(records_of(workers()[0]), (std::vector<std::string>{"process_start installation_worker"}));
}

TEST_F(AuthorizationProgram, AnElevatedApplicationHoldsTheSessionItselfWithoutPrompt) {
  ProgramUnderTest program;
  const auto page = program.page();
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(call(*page, "companion_authorize_installation"), "null");
  const auto lines = records_of(program.id());
  EXPECT_THAT(lines, Contains("installation_authorization already_elevated"));
  EXPECT_THAT(lines, Not(Contains("administrator_authorization started")));
  EXPECT_TRUE(workers().empty());
  ASSERT_EQ(call(*page, "companion_release_installation_authorization"), "null");
  EXPECT_EQ(post_to_ipc(*page, "/window/close-requested?key=" + page->key, "").status, 204);
  EXPECT_EQ(program.wait_exit(), 0u);
}

}  // namespace
