// The worker's session run in this process, which takes the worker's place (it is
// its own parent: the same user, elevated under Wine): the guards that end the
// session before its greeting when the pipe is missing, when another process than
// the parent serves it, and when the parent is of another user. The session puts
// this process into kill-on-close jobs whose handles it never closes, so they end
// only with the test process.
#include <windows.h>

#include <gtest/gtest.h>

#include "diagnostics/log.hpp"
#include "environment_variable.hpp"
#include "installation/worker_session.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "session_test_support.hpp"
#include "state_wait.hpp"

namespace {

using namespace tv::installation;
using namespace tv::test;
namespace fs = std::filesystem;

class WorkerSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ScratchDir data("tv-worker-session-data");
    data_ = data.path();
    tv::diagnostics::init_log_context(data_);
  }
  static std::vector<std::string> records() {
    std::vector<std::string> lines;
    for (const auto& r : read_log(data_ / "logs" / "operations.jsonl"))
      if (r.process_id == GetCurrentProcessId()) lines.push_back(r.stage + " " + r.outcome);
    return lines;
  }
  static std::string sid() { return tv::diagnostics::process_identity().value().sid; }

  // A process other than this one serving the pipe of that name.
  static OwnedHandle serve_elsewhere(const std::wstring& name, const fs::path& marker) {
    OwnedHandle process(launch_stand_in(L"serve " + name + L" \"" + marker.wstring() + L"\"").process);
    // Serving once the marker is there.
    const auto deadline = std::chrono::steady_clock::now() + state_wait_limit;
    while (!fs::exists(marker) && WaitForSingleObject(process.get(), 10) == WAIT_TIMEOUT &&
           std::chrono::steady_clock::now() < deadline) {
    }
    return process;
  }

  static inline fs::path data_;
  ScratchDir scratch_{"tv-worker-session"};
};

TEST_F(WorkerSession, AMissingPipeOneServedByAnotherProcessOrAParentOfAnotherUserEndsItBeforeItsGreeting) {
  struct Case {
    const char* name;
    bool served_elsewhere;
    std::wstring parent_sid;  // as the worker reads its parent; empty: as it is
    std::string text;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"no pipe of that name", false, L"", "授权管道不可用", {"installation_ipc failed"}},
      {"a pipe served by another process than the parent", true, L"", "授权父进程不匹配", {}},
      {"a parent of another user", false, L"S-1-5-21-1-2-3-1001", "授权必须使用当前Windows用户", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring pipe = fresh_pipe_name();
    OwnedHandle server;
    if (c.served_elsewhere) {
      server = serve_elsewhere(pipe, scratch_ / "serving");
      ASSERT_TRUE(fs::exists(scratch_ / "serving"));
    }
    std::optional<ScopedEnvironmentVariable> parent_sid;
    if (!c.parent_sid.empty()) parent_sid.emplace(L"TV_TEST_PARENT_SID", c.parent_sid);
    const auto before = records().size();
    const auto ended = worker_authorization_session({L"tessarin-velowyn.exe", L"--installation-worker", pipe,
                                                     std::wstring(64, L'e'), std::to_wstring(GetCurrentProcessId()),
                                                     wide(sid())});
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), c.text);
    const auto all = records();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.records);
    if (server) {
      // The worker opened the pipe, found its server was not its parent and left.
      EXPECT_EQ(WaitForSingleObject(server.get(), static_cast<DWORD>(state_wait_limit.count())), WAIT_OBJECT_0);
      DWORD code = 0;
      GetExitCodeProcess(server.get(), &code);
      EXPECT_EQ(code, 7u);
      fs::remove(scratch_ / "serving");
    }
  }
}

}  // namespace
