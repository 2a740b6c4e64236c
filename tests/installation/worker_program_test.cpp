// The program's own worker role (its test build, started as the consent prompt
// would start it) with this test as its application: the command-line checks, the
// greeting over the restricted pipe with every identity check, the job, requests
// served one at a time, the idle limit, malformed frames, and a save that is never
// cut off halfway. The worker logs into the prefix's real data directory, so these
// tests run one at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "config/connection_inspection.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "environment_variable.hpp"
#include "installation/elevated_requests.hpp"
#include "installation/save_handler.hpp"
#include "installation/save_through_session.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "session_test_support.hpp"
#include "state_wait.hpp"

namespace {

using namespace tv::installation;
using namespace tv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string relay = "https://relay.worker-test.invalid/v1";
const std::string nonce = std::string(32, 'a') + std::string(32, 'F');

struct Worker {
  OwnedHandle process;
  DWORD id = 0;
  [[nodiscard]] std::optional<DWORD> exit_code(DWORD wait_ms = 60000) const {
    if (WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
};

Worker start_worker(const std::wstring& parameters) {
  std::wstring command = L"\"" + test_program_path() + L"\" " + parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    throw std::runtime_error("cannot start the program");
  CloseHandle(info.hThread);
  return Worker{OwnedHandle(info.hProcess), info.dwProcessId};
}

class WorkerProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = tv::diagnostics::data_directory().value();
    tv::diagnostics::init_log_context(data_);
    SetEnvironmentVariableW(L"TV_TEST_RELAY_PRIMARY", wide(relay).c_str());  // for the worker
    _putenv_s("TV_TEST_RELAY_PRIMARY", relay.c_str());                       // for this process
  }
  void TearDown() override {
    for (const wchar_t* name : {L"TV_TEST_WORKER_IDLE_MS", L"TV_TEST_SAVE_PAUSE_DIR", L"TV_TEST_SAVE_GRACE_MS"})
      SetEnvironmentVariableW(name, nullptr);
  }
  static std::string sid() { return tv::diagnostics::process_identity().value().sid; }

  // The worker's records, "stage outcome" (with error kind and exit code when set).
  static std::vector<std::string> records_of(DWORD id) {
    std::vector<std::string> lines;
    for (const auto& r : read_log(data_ / "logs" / "operations.jsonl")) {
      if (r.process_id != id || r.operation == "save_connection_admin") continue;
      std::string line = r.stage + " " + r.outcome;
      if (r.error_kind) line += " " + *r.error_kind;
      if (r.exit_code) line += " exit " + std::to_string(*r.exit_code);
      lines.push_back(line);
    }
    return lines;
  }

  // A worker greeted over a fresh restricted pipe of this process, as a session.
  struct Greeted {
    Worker worker;
    std::optional<AuthorizationSession> session;
  };
  Greeted greeted_worker() {
    const std::wstring name = fresh_pipe_name();
    auto pipe = create_restricted_pipe(name, sid());
    EXPECT_TRUE(pipe.has_value());
    Worker worker = start_worker(L"--installation-worker " + name + L" " + wide(nonce) + L" " +
                                 std::to_wstring(GetCurrentProcessId()) + L" " + wide(sid()));
    const auto result = run_handshake(pipe->get(), worker.process.get(), worker.id, nonce, sid(), Clock::now() + 120s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.failure, std::nullopt);
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), worker.process.get(), GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    ElevatedWorker part;
    part.process = OwnedHandle(copy);
    part.pipe.emplace(std::move(*pipe));
    return Greeted{std::move(worker), AuthorizationSession(std::move(part))};
  }
  ConfigurationRequest save_request(const fs::path& home, const std::string& model) const {
    return ConfigurationRequest{home, model, relay, "sk-worker-key-0123", std::nullopt};
  }
  // The connection save through a session into the Codex home named by CODEX_HOME.
  static std::expected<fs::path, std::string> save_through(AuthorizationSession& session, const std::string& model,
                                                           std::vector<tv::diagnostics::Event>& events) {
    return save_connection_through_session(session, model, relay, "sk-worker-key-0123", "C:\\Windows\\system32",
                                           events);
  }

  static inline fs::path data_;
  ScratchDir scratch_{"tv-worker-program"};
};

TEST_F(WorkerProgram, ACommandLineOutsideItsFormEndsTheWorkerBeforeAnythingElse) {
  const std::wstring pipe = L"\\\\.\\pipe\\Tessarin-install-" + std::wstring(64, L'a');
  const std::wstring hex(64, L'b');
  const std::wstring sid_text = wide(sid());
  const std::vector<std::pair<std::wstring, std::string>> rows = {
      {pipe + L" " + hex + L" 1", "validation"},                                  // five entries
      {pipe + L" " + hex + L" 1 " + sid_text + L" extra", "validation"},           // seven entries
      {pipe.substr(0, pipe.size() - 1) + L" " + hex + L" 1 " + sid_text, "validation"},  // 89 characters
      {pipe + L" " + hex + L" -5 " + sid_text, "validation"},
      {pipe + L" " + hex + L" 4294967296 " + sid_text, "validation"},
      {pipe + L" " + hex + L" +" + std::to_wstring(GetCurrentProcessId()) + L" S-1-5-21-1-2-3-4", "operation_failed"},
  };
  for (const auto& [arguments, kind] : rows) {
    Worker worker = start_worker(L"--installation-worker " + arguments);
    ASSERT_EQ(worker.exit_code(), 1u);
    EXPECT_EQ(records_of(worker.id), (std::vector<std::string>{"process_start installation_worker",
                                                               "installation_worker failed " + kind,
                                                               "installation_worker failed exit 1"}));
  }
}

TEST_F(WorkerProgram, GreetsServesRequestsOneByOneInItsJobAndEndsWhenThePipeCloses) {
  auto greeted = greeted_worker();
  BOOL in_job = FALSE;
  ASSERT_TRUE(IsProcessInJob(greeted.worker.process.get(), nullptr, &in_job));
  EXPECT_TRUE(in_job);

  const fs::path home = scratch_ / "profile" / ".codex";
  const ScopedEnvironmentVariable codex_home(L"CODEX_HOME", home.wstring());
  std::vector<tv::diagnostics::Event> events;
  const auto saved = save_through(*greeted.session, "gpt-5", events);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, home);
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(tv::config::inspect_connection(home).value(),
            (tv::config::ExistingConnection{"gpt-5", relay, "sk-worker-key-0123"}));
  // A failing request is answered and the session goes on.
  EXPECT_EQ(installation_deploy_request("C:\\p\\a.MSIX", std::string(64, 'a'), *greeted.session, false).error(),
            "仅允许验证后的官方安装请求");
  EXPECT_TRUE(save_through(*greeted.session, "gpt-5-mini", events));
  EXPECT_EQ(tv::config::inspect_connection(home).value()->model, "gpt-5-mini");

  end_authorization_session(std::move(*greeted.session));
  ASSERT_EQ(greeted.worker.exit_code(), 0u);
  const auto lines = records_of(greeted.worker.id);
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"authorization_worker_request failed installation",
                                            "authorization_worker_request completed", "authorization_session closed",
                                            "installation_worker completed exit 0"}));
}

TEST_F(WorkerProgram, ItsLogSetUpCreatesNoLevelOfADataDirectoryTheApplicationHasNotMade) {
  // Local AppData as if the application had never run there (the user's known-folder
  // settings can point the elevated worker anywhere).
  const fs::path tessarin = data_.parent_path();
  std::error_code ignored;
  fs::remove_all(tessarin, ignored);
  ASSERT_FALSE(fs::exists(tessarin));
  // A worker refused at its command line, and one that greets and saves.
  Worker refused = start_worker(L"--installation-worker a b c");
  EXPECT_EQ(refused.exit_code(), 1u);
  {
    auto greeted = greeted_worker();
    const fs::path home = scratch_ / ".codex";
    const ScopedEnvironmentVariable codex_home(L"CODEX_HOME", home.wstring());
    std::vector<tv::diagnostics::Event> events;
    EXPECT_TRUE(save_through(*greeted.session, "gpt-5", events));
    EXPECT_FALSE(events.empty()) << "the save's steps still come back in its reply";
    end_authorization_session(std::move(*greeted.session));
    EXPECT_EQ(greeted.worker.exit_code(), 0u);
  }
  EXPECT_FALSE(fs::exists(tessarin));
  // Made again as the application makes it, for the tests that follow.
  ASSERT_TRUE(tv::diagnostics::resolve_managed_directory(data_, L"logs").has_value());
}

TEST_F(WorkerProgram, NoRequestWithinTheIdleLimitEndsTheSession) {
  SetEnvironmentVariableW(L"TV_TEST_WORKER_IDLE_MS", L"1000");
  auto greeted = greeted_worker();
  ASSERT_EQ(greeted.worker.exit_code(), 1u);
  EXPECT_EQ(records_of(greeted.worker.id).back(), "installation_worker failed exit 1");
  EXPECT_EQ(records_of(greeted.worker.id).end()[-2], "installation_worker failed expired");
}

TEST_F(WorkerProgram, AMalformedRequestFrameEndsTheWorkerWithoutAReply) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {std::string(4, '\0'), "installation_worker failed validation"},
      {framed(R"({"action":"deploy","request":{}})"), "installation_worker failed validation"},
      {framed(std::string(130000, '[') + std::string(130000, ']')), "installation_worker failed validation"},
      {std::string("\0\0\1\0", 4) + "{", "installation_worker failed operation_failed"},
  };
  for (const auto& [bytes, failure] : rows) {
    auto greeted = greeted_worker();
    HANDLE pipe = greeted.session->worker()->pipe->get();
    DWORD written = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped))
      GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    CloseHandle(overlapped.hEvent);
    if (bytes.size() == 5) greeted.session->worker()->pipe->reset();  // half a frame, then the end
    EXPECT_EQ(greeted.worker.exit_code(), 1u);
    const auto lines = records_of(greeted.worker.id);
    EXPECT_EQ(lines.end()[-2], failure);
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("authorization_worker_request")) << line;
  }
}

TEST_F(WorkerProgram, ASaveStartedIsFinishedWhenThePipeClosesInTheMiddleOfIt) {
  const fs::path home = scratch_ / ".codex";
  const ScopedEnvironmentVariable codex_home(L"CODEX_HOME", home.wstring());
  const auto old_pair = save_connection_admin(save_request(home, "gpt-5"));  // the old pair
  ASSERT_FALSE(old_pair.error) << *old_pair.error;
  fs::create_directories(scratch_ / "pause");
  SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", (scratch_ / "pause").c_str());
  auto greeted = greeted_worker();
  SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", nullptr);  // this process's own saves do not pause
  std::vector<tv::diagnostics::Event> events;
  std::thread save([&] { (void)save_through(*greeted.session, "gpt-5-mini", events); });
  while (!fs::exists(scratch_ / "pause" / "paused")) std::this_thread::sleep_for(20ms);
  // Between the backups and the enable steps, the application goes.
  CancelIoEx(greeted.session->worker()->pipe->get(), nullptr);
  save.join();
  greeted.session->worker()->pipe->reset();
  write_file(scratch_ / "pause" / "resume", "");
  EXPECT_EQ(greeted.worker.exit_code(), 1u);  // its reply could not be written
  EXPECT_EQ(tv::config::inspect_connection(home).value()->model, "gpt-5-mini");
}

}  // namespace

namespace {

// The application's half of the next test, run as a process of its own (this test
// program started again with this one test selected): it greets a worker, writes
// the worker's id beside the pause files and sends a save, then waits to be ended.
TEST_F(WorkerProgram, DISABLED_ApplicationOfAnInterruptedSave) {
  wchar_t folder[1024];
  if (!GetEnvironmentVariableW(L"TV_TEST_CHILD_FOLDER", folder, 1024)) GTEST_SKIP();
  const fs::path base(folder);
  SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", (base / "pause").c_str());
  auto greeted = greeted_worker();
  write_file(base / "worker-id", std::to_string(greeted.worker.id));
  const ScopedEnvironmentVariable codex_home(L"CODEX_HOME", (base / ".codex").wstring());
  std::vector<tv::diagnostics::Event> events;
  (void)save_through(*greeted.session, "gpt-5-mini", events);
  Sleep(INFINITE);
}

// A worker standing between its backups and its first enable step, whose
// application (the test above, run as a process of its own) has just been ended.
struct OrphanedSave {
  OwnedHandle worker;
  DWORD worker_id = 0;
};

void orphan_a_save(const ScratchDir& scratch, OrphanedSave& orphan) {
  fs::create_directories(scratch / "pause");
  SetEnvironmentVariableW(L"TV_TEST_CHILD_FOLDER", scratch.path().c_str());
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring command = L"\"" + self +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=WorkerProgram.DISABLED_ApplicationOfAnInterruptedSave";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  SetEnvironmentVariableW(L"TV_TEST_CHILD_FOLDER", nullptr);
  ASSERT_TRUE(started);
  CloseHandle(info.hThread);
  OwnedHandle application(info.hProcess);

  // The worker stands between its backups and its first enable step.
  while (!fs::exists(scratch / "pause" / "paused")) {
    ASSERT_EQ(WaitForSingleObject(application.get(), 20), WAIT_TIMEOUT) << "the application half ended";
  }
  orphan.worker_id = static_cast<DWORD>(std::stoul(read_file(scratch / "worker-id")));
  orphan.worker = OwnedHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, orphan.worker_id));
  ASSERT_TRUE(orphan.worker);

  TerminateProcess(application.get(), 3);
  WaitForSingleObject(application.get(), INFINITE);
}

DWORD exit_code_of(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

TEST_F(WorkerProgram, WhenTheApplicationEndsTheWatchdogEndsTheWorkerOnlyAfterItsSave) {
  const fs::path home = scratch_ / ".codex";
  ASSERT_FALSE(save_connection_admin(save_request(home, "gpt-5")).error);  // the old pair
  OrphanedSave orphan;
  ASSERT_NO_FATAL_FAILURE(orphan_a_save(scratch_, orphan));
  const DWORD worker_id = orphan.worker_id;
  HANDLE worker = orphan.worker.get();

  // The watchdog notices at once, but the save in progress keeps the worker alive.
  const auto noticed = [&] {
    const auto lines = records_of(worker_id);
    return std::find(lines.begin(), lines.end(), "installation_parent_exit failed exit 1") != lines.end();
  };
  while (!noticed()) {
    ASSERT_EQ(WaitForSingleObject(worker, 20), WAIT_TIMEOUT) << "the worker ended before its watchdog";
  }
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_TIMEOUT);

  write_file(scratch_ / "pause" / "resume", "");
  ASSERT_EQ(WaitForSingleObject(worker, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code_of(worker), 1u);
  // Never a mix: the new pair is whole.
  EXPECT_EQ(tv::config::inspect_connection(home).value(),
            (tv::config::ExistingConnection{"gpt-5-mini", relay, "sk-worker-key-0123"}));
}

TEST_F(WorkerProgram, ASaveThatHangsKeepsTheWorkerWithoutItsApplicationNoLongerThanTheSavesGrace) {
  const fs::path home = scratch_ / ".codex";
  ASSERT_FALSE(save_connection_admin(save_request(home, "gpt-5")).error);  // the old pair
  SetEnvironmentVariableW(L"TV_TEST_SAVE_GRACE_MS", L"500");  // the worker's, through its application
  OrphanedSave orphan;
  ASSERT_NO_FATAL_FAILURE(orphan_a_save(scratch_, orphan));
  struct Resume {
    fs::path file;
    ~Resume() { write_file(file, ""); }  // a worker still paused after a failure goes on
  } resume{scratch_ / "pause" / "resume"};

  // The save never goes on; the worker ends all the same, once its grace is over.
  ASSERT_EQ(WaitForSingleObject(orphan.worker.get(), static_cast<DWORD>(state_wait_limit.count())), WAIT_OBJECT_0)
      << "the hanging save keeps the worker alive";
  EXPECT_EQ(exit_code_of(orphan.worker.get()), 1u);
  EXPECT_FALSE(fs::exists(scratch_ / "pause" / "resume"));
  const auto lines = records_of(orphan.worker_id);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "installation_parent_exit failed exit 1"), lines.end());
  // Cut off between the backups and the enable steps: neither new file is in place.
  EXPECT_FALSE(fs::exists(home / "config.toml"));
  EXPECT_FALSE(fs::exists(home / "auth.json"));
}

}  // namespace
