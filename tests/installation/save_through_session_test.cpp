// The connection save through a session: in this process when elevated, through
// the program's own worker over its pipe otherwise. A save that fails between two
// file steps leaves the previous config.toml and auth.json byte for byte, and the
// worker's events still come back to be logged again. The worker logs into the
// prefix's real data directory, so these tests run one at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "config/connection_inspection.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "installation/pipe_records.hpp"
#include "installation/save_handler.hpp"
#include "installation/save_through_session.hpp"
#include "scratch_dir.hpp"
#include "session_test_support.hpp"

namespace {

using namespace tv::installation;
using namespace tv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string relay = "https://relay.worker-test.invalid/v1";
const std::string key = "sk-save-through-session-4821";
// 64 characters. The worker gets the nonce on its command line and run_handshake gets the same
// one, so both sides must use this constant.
const std::string nonce = std::string(32, 'b') + std::string(32, 'E');
const std::string shell_path = "C:\\managed\\git\\cmd;C:\\Windows\\system32";

// The marker keeps a missing file apart from an empty one when the bytes before and after a save
// are compared.
std::string bytes_of(const fs::path& file) { return fs::exists(file) ? read_file(file) : std::string("<missing>"); }

class SaveThroughSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tv::diagnostics::init_log_context(tv::diagnostics::data_directory().value());
    SetEnvironmentVariableW(L"TV_TEST_RELAY_PRIMARY", wide(relay).c_str());
    // The C runtime keeps its own copy of the environment, which SetEnvironmentVariableW does not
    // update. Setting both lets getenv and the Windows calls see the same relay, and a started
    // worker inherits it.
    _putenv_s("TV_TEST_RELAY_PRIMARY", relay.c_str());
  }
  void SetUp() override { SetEnvironmentVariableW(L"CODEX_HOME", home().c_str()); }
  void TearDown() override {
    SetEnvironmentVariableW(L"CODEX_HOME", nullptr);
    // Cleared here as well, so a test that stops early cannot leave later saves pausing.
    SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", nullptr);
  }
  fs::path home() const { return scratch_.path() / ".codex"; }

  // The previous pair, written in this process.
  void save_old_pair() {
    // Calls the save handler directly, so no session is involved in making the starting state. A
    // failed ASSERT here ends this helper but not the test that called it.
    const Reply old = save_connection_admin(ConfigurationRequest{home(), "gpt-5", relay, "sk-old-key-0001", std::nullopt});
    ASSERT_FALSE(old.error) << *old.error;
  }

  // The program's worker, greeted over a restricted pipe, as a session.
  std::pair<OwnedHandle, AuthorizationSession> greeted_worker() {
    const std::string sid = tv::diagnostics::process_identity().value().sid;
    const std::wstring name = fresh_pipe_name();
    auto pipe = create_restricted_pipe(name, sid);
    if (!pipe) throw std::runtime_error("no pipe");
    // The worker's arguments in order: pipe name, nonce, this process's id and the user's SID. The
    // string is not const because CreateProcessW may write into its command line buffer.
    std::wstring command = L"\"" + test_program_path() + L"\" --installation-worker " + name + L" " + wide(nonce) +
                           L" " + std::to_wstring(GetCurrentProcessId()) + L" " + wide(sid);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No handles are inherited, so the worker has to open the pipe by name. The null environment
    // gives it a copy of this process's variables as they are now.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      throw std::runtime_error("cannot start the program");
    CloseHandle(info.hThread);
    OwnedHandle process(info.hProcess);
    const auto greeted = run_handshake(pipe->get(), process.get(), info.dwProcessId, nonce, sid, Clock::now() + 120s);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one.
    EXPECT_EQ(greeted.failure, std::nullopt);
    HANDLE copy = nullptr;
    // The session and the caller each own a process handle. Sharing one would have it closed
    // twice.
    DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    ElevatedWorker part;
    part.process = OwnedHandle(copy);
    part.pipe.emplace(std::move(*pipe));
    return {std::move(process), AuthorizationSession(std::move(part))};
  }

  ScratchDir scratch_{"tv-save-through-session"};
};

TEST_F(SaveThroughSession, InProcessAndThroughTheWorkerTheNewPairIsSavedAndItsEventsComeBack) {
  {
    AuthorizationSession elevated(AlreadyElevated{});
    std::vector<tv::diagnostics::Event> events;
    const auto saved = save_connection_through_session(elevated, "gpt-5", relay, key, shell_path, events);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, home());
    EXPECT_FALSE(events.empty());
  }
  auto [process, session] = greeted_worker();
  // Starts with an event of its own, to show that the save adds to the list and does not replace
  // it.
  std::vector<tv::diagnostics::Event> events{tv::diagnostics::Event{.stage = "earlier"}};
  const auto saved = save_connection_through_session(session, "gpt-5-mini", relay, key, shell_path, events);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(events.front().stage, "earlier");  // appended, in order
  // More than two means the earlier event plus at least two from the worker.
  EXPECT_GT(events.size(), 2u);
  const auto connection = tv::config::inspect_connection(home()).value();
  ASSERT_TRUE(connection);
  // The first save wrote "gpt-5", so this name can only come from the worker's save.
  EXPECT_EQ(connection->model, "gpt-5-mini");
  end_authorization_session(std::move(session));
}

TEST_F(SaveThroughSession, RequestsBreakingARuleAreRefusedBeforeAnythingIsSent) {
  save_old_pair();
  const std::string config_before = bytes_of(home() / "config.toml");
  AuthorizationSession elevated(AlreadyElevated{});
  std::vector<tv::diagnostics::Event> events;
  struct Case {
    std::string model, base, key, shell_path, text;
  };
  // Each case breaks one rule and keeps the other fields valid: a key with a leading space, an
  // empty model, an address other than the relay, and a line break in the tool path. That way each
  // text is tied to its own check.
  for (const Case& c : {Case{"gpt-5", relay, " sk-space", shell_path, "API Key 格式无效，请检查后重新填写"},
                        Case{"", relay, key, shell_path, "模型或服务地址无效"},
                        Case{"gpt-5", "https://elsewhere.invalid/v1", key, shell_path, "模型或服务地址无效"},
                        Case{"gpt-5", relay, key, "C:\\x\n", "工具环境路径无效"}}) {
    const auto saved = save_connection_through_session(elevated, c.model, c.base, c.key, c.shell_path, events);
    EXPECT_EQ(saved.error(), c.text);
  }
  // The list is shared by all four cases, so one check after the loop covers them.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(bytes_of(home() / "config.toml"), config_before);
}

TEST_F(SaveThroughSession, AFailureBetweenTwoFileStepsInTheWorkerLeavesThePreviousPairByteForByte) {
  save_old_pair();
  const std::string config_before = bytes_of(home() / "config.toml");
  const std::string auth_before = bytes_of(home() / "auth.json");
  fs::create_directories(scratch_.path() / "pause");
  SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", (scratch_.path() / "pause").c_str());
  auto [process, session] = greeted_worker();
  // The worker already has its copy of the variable, so it still pauses; this process no longer
  // would.
  SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", nullptr);

  std::vector<tv::diagnostics::Event> events;
  // A placeholder that no real result equals, so the later check proves the thread stored one.
  std::expected<fs::path, std::string> saved = std::unexpected(std::string("<not run>"));
  // The save blocks while the worker is paused, so it needs its own thread; this one holds the
  // staged file and lets the worker go on.
  std::thread save([&] { saved = save_connection_through_session(session, "gpt-5-mini", relay, key, shell_path, events); });
  while (!fs::exists(scratch_.path() / "pause" / "paused")) std::this_thread::sleep_for(20ms);
  // Staged and backed up; auth.json is enabled first. Holding config.toml's staged
  // copy makes its own enable fail after auth.json's has been done.
  fs::path staged_config;
  // The staged copy's full name is not known in advance, so it is found by its prefix.
  for (const auto& entry : fs::directory_iterator(home()))
    if (entry.path().filename().string().starts_with("config.toml.tmp.")) staged_config = entry.path();
  ASSERT_FALSE(staged_config.empty());
  // A share mode of 0 keeps everyone else from opening, renaming or deleting the file while this
  // handle is open. It must stay open until the save thread is joined, or the enable step could
  // succeed.
  HANDLE hold = CreateFileW(staged_config.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  write_file(scratch_.path() / "pause" / "resume", "");
  save.join();
  CloseHandle(hold);

  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error(), "<not run>");
  EXPECT_FALSE(events.empty());  // the failed save's step records come back all the same
  bool undo_seen = false;
  // One event with the outcome "failed" is enough, whichever step it belongs to.
  for (const auto& event : events) undo_seen |= event.outcome == "failed";
  EXPECT_TRUE(undo_seen);
  EXPECT_EQ(bytes_of(home() / "config.toml"), config_before);
  // auth.json had already been replaced when the failure came, so equal bytes here show that the
  // step was undone.
  EXPECT_EQ(bytes_of(home() / "auth.json"), auth_before);
  end_authorization_session(std::move(session));
}

TEST_F(SaveThroughSession, AReplyWithMoreThan256EventsIsRefusedAndNoneIsTaken) {
  Reply reply{std::nullopt, {}};
  // 257 events, one over the limit.
  for (int i = 0; i < 257; ++i)
    reply.events.push_back(tv::diagnostics::Event{.version = "0.1.10", .process_id = 1, .operation_id = "x", .operation = "save_connection_admin",
                                                  .stage = "保存文件", .outcome = "completed"});
  const auto body = serialize_reply(reply).value();
  // Too long for a command line: the stand-in reads its answer from a file.
  const fs::path answer = scratch_.path() / "answer.bin";
  write_file(answer, framed(std::string(body.view())));
  auto peer = start_peer("answer", "@file:" + answer.string(), true);
  AuthorizationSession session(peer.session_part());
  std::vector<tv::diagnostics::Event> events;
  const auto saved = save_connection_through_session(session, "gpt-5", relay, key, shell_path, events);
  EXPECT_EQ(saved.error(), save_events_over_limit_text);
  // The reply is taken whole or not at all: the first 256 events are not kept either.
  EXPECT_TRUE(events.empty());
  end_authorization_session(std::move(session));
}

TEST_F(SaveThroughSession, NoReplyWithinTheLimitIsTheTimeoutText) {
  // Cuts the wait for a reply to half a second, so the test does not sit through the normal limit.
  SetEnvironmentVariableW(L"TV_TEST_SAVE_REPLY_MS", L"500");
  auto peer = start_peer("pipe", "", true);
  AuthorizationSession session(peer.session_part());
  std::vector<tv::diagnostics::Event> events;
  const auto saved = save_connection_through_session(session, "gpt-5", relay, key, shell_path, events);
  // Cleared before the checks, because TearDown does not reset this variable and a later save
  // would inherit the short wait.
  SetEnvironmentVariableW(L"TV_TEST_SAVE_REPLY_MS", nullptr);
  EXPECT_EQ(saved.error(), save_timeout_text);
  end_authorization_session(std::move(session));
}

}  // namespace
