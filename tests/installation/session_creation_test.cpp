// The application's side of the authorization against peers on the restricted
// pipe: the handshake's identity checks, its limit, the pipe's one instance, the
// session's usability and end, and the requests sent over a session.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "config/relay_endpoints.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "environment_variable.hpp"
#include "installation/elevated_requests.hpp"
#include "installation/pipe_records.hpp"
#include "installation/save_through_session.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "session_test_support.hpp"

namespace {

using namespace tv::installation;
using namespace tv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sixty-four characters, passed to run_handshake and repeated in the greeting that must pass. The
// refused greeting carries 64 times 'd', so it differs in value and not in length.
const std::string nonce(64, 'c');

// The tests share one log file and one process environment. Each test therefore looks only at the
// records added since its own start, and the switches it sets are cleared after it.
class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local is built on the first call and lives until the program exits, so the folder
    // outlasts every test that logs into it. As a plain local it would be gone before the first
    // test ran.
    static ScratchDir data("tv-session-data");
    data_ = data.path();
    tv::diagnostics::init_log_context(data_);
  }
  void SetUp() override { mark_ = records().size(); }
  void TearDown() override {
    for (const wchar_t* name : {L"TV_TEST_DEPLOY_REPLY_MS", L"TV_TEST_SAVE_REPLY_MS", L"TV_TEST_SAVE_GRACE_MS",
                                L"TV_TEST_APPLICATION_UNELEVATED"})
      SetEnvironmentVariableW(name, nullptr);
  }
  static std::vector<std::string> records() {
    std::vector<std::string> lines;
    // Reduces each record of this process to "stage outcome", the form the tests compare. Lines
    // from other processes are skipped, so a child that logs here can't disturb the expected
    // lists.
    for (const auto& r : read_log(data_ / "logs" / "operations.jsonl"))
      if (r.process_id == GetCurrentProcessId()) lines.push_back(r.stage + " " + r.outcome);
    return lines;
  }
  std::vector<std::string> new_records() const {
    auto all = records();
    // Relies on the log only growing: with mark_ beyond the end, the range would be invalid.
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  static std::string sid() { return tv::diagnostics::process_identity().value().sid; }
  static inline std::filesystem::path data_;
  // Number of this process's records already accounted for. SetUp sets it, and a test with several
  // cases moves it forward between them.
  std::size_t mark_ = 0;
};

TEST_F(Session, TheGreetingMustCarryTheNonceAndTheApplicationsSid) {
  const std::string hello = R"({"nonce":")" + nonce + R"(","sid":")" + sid() + R"("})";
  struct Case {
    const char* name;
    std::string bytes;
    // No value means that the greeting must be accepted.
    std::optional<std::string> failure;
  };
  // framed() puts a four-byte length, high byte first, before the body. The last row is thus a
  // complete header announcing 0 bytes, refused for its size, while the row before it has a proper
  // size but lacks the sid and is refused as a message.
  const std::vector<Case> cases = {
      {"right nonce and SID", framed(hello), std::nullopt},
      {"another nonce", framed(R"({"nonce":")" + std::string(64, 'd') + R"(","sid":")" + sid() + R"("})"),
       "授权握手失败"},
      {"another SID", framed(R"({"nonce":")" + nonce + R"(","sid":"S-1-5-21-1-2-3-500"})"), "授权握手失败"},
      {"not a greeting", framed(R"({"nonce":")" + nonce + R"("})"), "授权消息无效"},
      {"zero length", std::string(4, '\0'), "授权消息大小无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer = start_peer("hello", c.bytes);
    const auto result = run_handshake(peer.pipe.get(), peer.process.get(), peer.id, nonce, sid(), Clock::now() + 60s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.failure, c.failure);
    peer.pipe.reset();
    EXPECT_EQ(peer.exit_code(30000), 7u);
  }
}

TEST_F(Session, APeerOfAnotherProcessAWorkerThatEndsAndASilentOneAreRefused) {
  {
    // The client is not the process the application started.
    Peer peer = start_peer("pipe");
    const auto result = run_handshake(peer.pipe.get(), peer.process.get(), GetCurrentProcessId(), nonce, sid(),
                                      Clock::now() + 60s);
    EXPECT_EQ(result.failure, "授权进程身份不匹配");
  }
  {
    // Ends before it connects: told at once, not at the limit.
    Peer peer = start_peer("exit");
    const auto result = run_handshake(peer.pipe.get(), peer.process.get(), peer.id, nonce, sid(), Clock::now() + 600s);
    EXPECT_EQ(result.failure, "授权组件已退出，未开始安装；请使用当前账户重试管理员授权");
  }
  {
    // Connects and never greets: the limit ends it.
    Peer peer = start_peer("pipe");
    // Reaching the limit is reported in timed_out alone, with failure left empty, so a caller has
    // to look at both.
    const auto result = run_handshake(peer.pipe.get(), peer.process.get(), peer.id, nonce, sid(), Clock::now() + 1s);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.failure.has_value());
  }
}

TEST_F(Session, ThePipeHasOneInstanceThatNoOtherServerOrSecondClientCanTake) {
  Peer peer = start_peer("pipe");
  // This handshake only shows that a silent client can hold a pipe. The checks below use a fresh
  // name and don't depend on this peer.
  const auto result = run_handshake(peer.pipe.get(), peer.process.get(), peer.id, nonce, sid(), Clock::now() + 1s);
  ASSERT_TRUE(result.timed_out);  // connected, silent
  // Another server of the same name, first instance or not, is refused.
  const std::wstring same = fresh_pipe_name();
  // Has to stay open to the end of the test: a pipe name exists only while a handle to an instance
  // of it does, and the refusals below come from that name being taken.
  auto first = create_restricted_pipe(same, sid());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(create_restricted_pipe(same, sid()).error(), "无法创建受限授权通道");
  // Asks for unlimited instances and without the first-instance flag, the mildest way to join an
  // existing name. Failure is INVALID_HANDLE_VALUE here, not null.
  HANDLE plain = CreateNamedPipeW(same.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0,
                                  nullptr);
  EXPECT_EQ(plain, INVALID_HANDLE_VALUE);
  // One client at a time.
  HANDLE client = CreateFileW(same.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // A client can open an instance as soon as it is created, without the server having called
  // ConnectNamedPipe.
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // The first client is still open, so the single instance is occupied and this open fails at once
  // instead of waiting.
  HANDLE second = CreateFileW(same.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  CloseHandle(client);
}

TEST_F(Session, APeerIsAcceptedOnlyAsTheSameUserElevatedUnderItsOwnId) {
  const tv::diagnostics::ProcessIdentity same{sid(), true};
  EXPECT_TRUE(verify_worker_identity(7, 7, same, sid()).has_value());
  // Equal ids are not enough: 0 and 0 match each other and are still refused.
  EXPECT_EQ(verify_worker_identity(0, 0, same, sid()).error(), "授权进程身份不匹配");
  EXPECT_EQ(verify_worker_identity(7, 8, same, sid()).error(), "授权进程身份不匹配");
  EXPECT_EQ(verify_worker_identity(7, 7, {"S-1-5-21-9", true}, sid()).error(),
            "请使用当前Windows账户的管理员授权，不支持改用另一管理员账户");
  // The right account without elevation gets the same message as another account.
  EXPECT_EQ(verify_worker_identity(7, 7, {sid(), false}, sid()).error(),
            "请使用当前Windows账户的管理员授权，不支持改用另一管理员账户");
}

TEST_F(Session, AnElevatedApplicationHoldsAnAlreadyElevatedSession) {
  auto session = installation_authorization();
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_TRUE(session->already_elevated());
  EXPECT_TRUE(authorization_session_usable(*session));
  EXPECT_EQ(new_records(), (std::vector<std::string>{"installation_authorization started",
                                                     "installation_authorization already_elevated"}));
  // Read as not elevated (the test build's switch), the same session is no longer usable.
  SetEnvironmentVariableW(L"TV_TEST_APPLICATION_UNELEVATED", L"1");
  // Usability is worked out anew on each call, so a session accepted a moment ago can be refused
  // now.
  EXPECT_FALSE(authorization_session_usable(*session));
}

TEST_F(Session, OnlyAUsableSessionPassesAndAnEndedWorkerEmptiesTheSlot) {
  tv::shutdown::Runtime runtime;
  EXPECT_EQ(require_authorization_session(runtime).error(), "安装授权已失效或尚未完成，请重新点击开始安装并授权");
  Peer ended = start_peer("exit");
  // Waits for the end first; otherwise the session could still count as running when it is checked
  // below.
  ASSERT_EQ(ended.exit_code(30000), 0u);
  *runtime.installation_session.lock() = AuthorizationSession(ended.session_part());
  EXPECT_EQ(require_authorization_session(runtime).error(), "安装授权已失效或尚未完成，请重新点击开始安装并授权");
  // The check itself empties the slot when it finds the worker ended.
  EXPECT_FALSE(runtime.installation_session.lock()->has_value());
  Peer running = start_peer("pipe", "", true);
  *runtime.installation_session.lock() = AuthorizationSession(running.session_part());
  EXPECT_TRUE(require_authorization_session(runtime).has_value());
  EXPECT_TRUE(runtime.installation_session.lock()->has_value());
  *runtime.installation_session.lock() = std::nullopt;
  EXPECT_EQ(running.exit_code(30000), 7u);
}

TEST_F(Session, ADeployOverThePipeTakesTheWorkersAnswerOrEndsAtItsDeadline) {
  tv::shutdown::Runtime runtime;
  tv::download::Component component;
  component.sha256 = std::string(64, 'a');
  EXPECT_EQ(deploy_with_authorization(runtime, "C:\\a.msix", component).error(),
            "安装授权已结束，请重新开始安装");
  // With an empty slot the refusal comes before any request is recorded.
  EXPECT_TRUE(new_records().empty());
  {
    Peer peer = start_peer("answer", framed(R"({"error":null,"events":[]})"), true);
    // session_part moves the pipe out of the peer but duplicates the process handle, so the
    // session's end closes the pipe while peer.exit_code keeps working.
    AuthorizationSession session(peer.session_part());
    EXPECT_TRUE(installation_deploy_request("C:\\a.msix", std::string(64, 'a'), session, false).has_value());
  }
  EXPECT_EQ(new_records(), (std::vector<std::string>{"installation_deploy_request started",
                                                     "installation_deploy_request sent",
                                                     "installation_deploy_reply completed"}));
  // Moves the start forward so that the next case is compared with its own records only.
  mark_ = records().size();
  {
    // A failed deployment ends the session held in the runtime.
    Peer peer = start_peer("answer", framed(R"({"error":"部署失败","events":[]})"), true);
    *runtime.installation_session.lock() = AuthorizationSession(peer.session_part());
    // The worker's error text reaches the caller unchanged.
    EXPECT_EQ(deploy_with_authorization(runtime, "C:\\a.msix", component).error(), "部署失败");
    EXPECT_FALSE(runtime.installation_session.lock()->has_value());
    EXPECT_EQ(peer.exit_code(30000), 7u);
  }
  EXPECT_EQ(new_records().back(), "installation_deploy_reply failed");
  mark_ = records().size();
  {
    // A reply without `error` is not a success.
    Peer peer = start_peer("answer", framed(R"({"events":[]})"), true);
    AuthorizationSession session(peer.session_part());
    EXPECT_EQ(installation_deploy_request("C:\\a.msix", std::string(64, 'a'), session, false).error(), "授权消息无效");
  }
  mark_ = records().size();
  {
    SetEnvironmentVariableW(L"TV_TEST_DEPLOY_REPLY_MS", L"500");
    Peer peer = start_peer("pipe", "", true);
    AuthorizationSession session(peer.session_part());
    EXPECT_EQ(installation_deploy_request("C:\\a.msix", std::string(64, 'a'), session, false).error(),
              "安装授权会话超时，请重新检查后重试");
  }
  EXPECT_EQ(new_records(), (std::vector<std::string>{"installation_deploy_request started",
                                                     "installation_deploy_request sent",
                                                     "installation_deploy_reply timeout"}));
}

// A failed Store hand-over, like a failed package deployment, ends the session held
// in the runtime and empties its slot: each later privileged step is told that the
// authorization has ended.
TEST_F(Session, AFailedPrivilegedRequestEndsTheSessionAndEveryNextStepIsToldSo) {
  tv::download::Component component;
  component.sha256 = std::string(64, 'a');
  using Step = std::function<std::expected<void, std::string>(tv::shutdown::Runtime&)>;
  // Both steps take their session from the runtime's slot, which lets either one fail first and
  // either one follow.
  const std::vector<std::pair<const char*, Step>> steps = {
      {"Store installer hand-over",
       [](tv::shutdown::Runtime& runtime) {
         return hand_over_store_installer(runtime, "C:\\store-installer\\MicrosoftStoreInstaller-a.exe",
                                          std::string(64, 'a'));
       }},
      {"package deployment",
       [&component](tv::shutdown::Runtime& runtime) {
         return deploy_with_authorization(runtime, "C:\\a.msix", component);
       }},
  };
  for (const auto& [name, failing] : steps) {
    SCOPED_TRACE(name);
    // A new runtime for each failing step, so the empty slot found afterwards is that step's
    // doing.
    tv::shutdown::Runtime runtime;
    Peer peer = start_peer("answer", framed(R"({"error":"安装程序未能完成","events":[]})"), true);
    *runtime.installation_session.lock() = AuthorizationSession(peer.session_part());
    EXPECT_EQ(failing(runtime).error(), "安装程序未能完成");
    EXPECT_FALSE(runtime.installation_session.lock()->has_value());
    EXPECT_EQ(peer.exit_code(30000), 7u);
    // Includes the step that just failed, so a plain retry is refused too: two failing steps with
    // two followers each make four checks.
    for (const auto& [next_name, next] : steps)
      EXPECT_EQ(next(runtime).error(), "安装授权已结束，请重新开始安装") << next_name;
  }
}

TEST_F(Session, AnElevatedApplicationDeploysInProcessWithoutPipeOrDeadline) {
  AuthorizationSession session{AlreadyElevated{}};
  // The relative path is refused by the request's own checks, so nothing is installed although the
  // deployment would run in this process.
  EXPECT_EQ(installation_deploy_request("relative.msix", std::string(64, 'a'), session, false).error(),
            "仅允许验证后的官方安装请求");
  const auto lines = new_records();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "installation_deploy_request started");
  // Reply records belong to the route over the pipe; none may appear when no worker is asked.
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("installation_deploy_reply")) << line;
}

TEST_F(Session, ASaveWithoutReplyEndsAtItsDeadlineAndItsWorkerGetsTheSavesGrace) {
  SetEnvironmentVariableW(L"TV_TEST_SAVE_REPLY_MS", L"300");
  SetEnvironmentVariableW(L"TV_TEST_SAVE_GRACE_MS", L"3000");
  const ScopedEnvironmentVariable home(L"CODEX_HOME", L"C:\\codex");
  const std::string relay(tv::config::primary_relay_base_url());
  std::vector<tv::diagnostics::Event> events;
  {
    Peer peer = start_peer("pipe", "", true);
    AuthorizationSession session(peer.session_part());
    EXPECT_EQ(save_connection_through_session(session, "gpt-5", relay, "sk-key", "C:\\tools", events).error(),
              "管理员配置保存超时，请导出诊断核对保存结果");
    // The timed-out save leaves this mark on the session, since the worker may still be writing.
    // It is what earns the worker the longer grace when the session ends.
    EXPECT_TRUE(session.worker()->save_unfinished);
  }
  // A worker that stays after its pipe closed is terminated only after the grace.
  Peer peer = start_peer("linger");
  AuthorizationSession session(peer.session_part());
  // Only the failure matters here: it leaves the session with an unfinished save for the timed
  // ending below.
  EXPECT_FALSE(save_connection_through_session(session, "gpt-5", relay, "sk-key", "C:\\tools", events));
  const auto start = Clock::now();
  end_authorization_session(std::move(session));
  // The grace is set to 3000 ms; the bound of 2900 leaves 100 ms for timer inaccuracy.
  EXPECT_GE(Clock::now() - start, 2900ms);
  EXPECT_EQ(peer.exit_code(30000), 1u);
}

}  // namespace
