#include "http/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_test_seam.hpp"
#include "local_server.hpp"
#include "scratch_dir.hpp"
#include "state_wait.hpp"
#include "unix_link.hpp"

namespace {

using namespace std::chrono_literals;
using tv::http::Client;
using tv::http::Limits;
using tv::http::ReadMode;
using tv::http::TransferFailure;
using tv::test::LocalServer;
using Clock = std::chrono::steady_clock;

// A response whose head came within its total limit, the limit it ran under, and
// the moment before it was asked for.
struct HeadInTime {
  tv::http::Response response;
  std::chrono::seconds limit;
  Clock::time_point start;
};

// Every case runs with both ways of reading a body.
class HttpClient : public ::testing::TestWithParam<ReadMode> {
 protected:
  Client client(Limits limits = {10s, 10s, 20s}) const { return client_with({}, limits); }
  Client client_with(tv::http::RedirectPolicy policy, Limits limits = {10s, 10s, 60s}) const {
    auto made = Client::create(limits, std::move(policy), GetParam());
    if (!made) throw std::runtime_error("no WinHTTP session: " + std::to_string(made.error()));
    return std::move(*made);
  }
  // Asks for `url` under `limits` until the head comes within the total limit,
  // doubling the limit each time it ran out first: on a busy machine the head alone
  // may take a short limit's time, and the cases that use this check what follows
  // the head. A head that fails otherwise is the failure.
  std::expected<HeadInTime, TransferFailure> head_in_time(Limits limits, const std::string& url) const {
    for (;; *limits.total *= 2) {
      const auto start = Clock::now();
      auto response = client(limits).get({url, {}});
      if (response) return HeadInTime{std::move(*response), std::chrono::ceil<std::chrono::seconds>(*limits.total), start};
      if (!response.error().timed_out) return std::unexpected(response.error());
      std::cout << "The head took the whole " << limits.total->count() << " ms; again with twice the limit.\n";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Reads, HttpClient, ::testing::Values(ReadMode::asynchronous, ReadMode::synchronous),
                         [](const ::testing::TestParamInfo<ReadMode>& info) {
                           return info.param == ReadMode::asynchronous ? "asynchronous" : "synchronous";
                         });

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// How far past a total limit a request may end on a busy machine: the client ends
// it a fraction of a second after its deadline.
constexpr double total_limit_slack = 4.0;

TEST_P(HttpClient, SendsOnlyTheGivenHeadersAndReadsARangedAnswer) {
  LocalServer server;
  server.set_scenario({{"routes", {{"/file", {{"body", "0123456789"}, {"etag", "\"v1\""}, {"honor_range", true}}}}}});
  auto response = client().get({server.url("/file?x=1"), {{"Range", "bytes=4-"}, {"If-Range", "\"v1\""}}});
  ASSERT_TRUE(response) << response.error().os_error.value_or(0);
  EXPECT_EQ(response->status(), 206);
  EXPECT_EQ(response->header("content-range"), "bytes 4-9/10");
  EXPECT_EQ(response->header("ETag"), "\"v1\"");
  EXPECT_EQ(response->content_length(), 6u);
  EXPECT_EQ(response->read_body(100), "456789");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/file?x=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0]["headers"].items()) names.push_back(name);
  // WinHTTP's own connection headers only; no user agent, cookie or encoding.
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "If-Range", "Range"}));
  EXPECT_EQ(requests[0]["headers"]["Range"], "bytes=4-");
}

TEST_P(HttpClient, RedirectIsAStatusAndIsNeverFollowed) {
  LocalServer server;
  server.set_scenario({{"routes",
                        {{"/from", {{"status", 302}, {"headers", {{"Location", server.url("/to")}}}, {"body", "moved"}}},
                         {"/to", {{"body", "target"}}}}}});
  auto response = client().get({server.url("/from"), {}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(response->header("Location"), server.url("/to"));
  EXPECT_EQ(response->read_body(100), "moved");
  ASSERT_EQ(server.requests().size(), 1u);
}

// Routes /r1 ... /rN each redirecting to the next (relative Location), then /file.
nlohmann::json redirect_chain(int hops) {
  nlohmann::json routes = {{"/file", {{"body", "0123456789"}, {"etag", "\"v1\""}, {"honor_range", true}}}};
  for (int i = 1; i <= hops; ++i)
    routes["/r" + std::to_string(i)] = {{"status", i % 2 ? 302 : 307},
                                        {"headers", {{"Location", i == hops ? "file" : "r" + std::to_string(i + 1)}}}};
  return {{"routes", routes}};
}

TEST_P(HttpClient, SecureRedirectsAreFollowedWithTheRequestHeadersUpToTheLimit) {
  LocalServer server;
  server.set_scenario(redirect_chain(10));
  auto response = client_with(tv::http::secure_redirects(10)).get({server.url("/r1"), {{"Range", "bytes=6-"}}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 206);
  EXPECT_EQ(response->url(), server.url("/file"));
  EXPECT_EQ(response->read_body(100), "6789");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests.back()["path"], "/file");
  for (const auto& request : requests) EXPECT_EQ(request["headers"]["Range"], "bytes=6-");

  // One hop more than allowed: refused before the eleventh redirect is sent.
  LocalServer longer;
  longer.set_scenario(redirect_chain(11));
  auto refused = client_with(tv::http::secure_redirects(10)).get({longer.url("/r1"), {}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().redirect_refused);
  EXPECT_EQ(longer.requests().size(), 11u);
}

TEST_P(HttpClient, ARedirectLeavingHttpsOrCarryingCredentialsIsRefusedBeforeItIsSent) {
  LocalServer plain(LocalServer::Mode::http);
  plain.set_scenario({{"default", {{"body", "plain"}}}});
  LocalServer server;
  const std::string with_user = "https://user:secret@localhost:" + std::to_string(server.port()) + "/file";
  server.set_scenario({{"routes",
                        {{"/to-http", {{"status", 301}, {"headers", {{"Location", plain.url("/file")}}}}},
                         {"/to-user", {{"status", 308}, {"headers", {{"Location", with_user}}}}},
                         {"/file", {{"body", "secure"}}}}}});
  for (const char* path : {"/to-http", "/to-user"}) {
    auto response = client_with(tv::http::secure_redirects(10)).get({server.url(path), {}});
    ASSERT_FALSE(response) << path;
    EXPECT_TRUE(response.error().redirect_refused) << path;
    EXPECT_TRUE(response.error().connected) << path;
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_P(HttpClient, APolicyThatStopsMakesTheRedirectTheAnswer) {
  LocalServer server;
  server.set_scenario(redirect_chain(3));
  std::vector<std::vector<std::string>> seen;
  auto policy = [&](const tv::http::RedirectAttempt& attempt) {
    seen.push_back(attempt.previous);
    seen.back().push_back(attempt.next.text());
    return attempt.previous.size() > 2 ? tv::http::RedirectAction::stop : tv::http::RedirectAction::follow;
  };
  auto response = client_with(policy).get({server.url("/r1"), {}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(response->url(), server.url("/r3"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], (std::vector<std::string>{server.url("/r1"), server.url("/r2"), server.url("/r3"),
                                               server.url("/file")}));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_P(HttpClient, AFileBodyIsServedInRangesAndAStalledBodyGoesOnWhenReleased) {
  tv::test::ScratchDir dir("tv-http");
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);
  tv::test::write_file(dir / "body.bin", content);
  LocalServer server;
  server.set_scenario({{"default", {{"body_file", tv::test::unix_path_of(dir / "body.bin")}, {"etag", "\"f\""},
                                    {"honor_range", true}, {"stall_after", 70000}, {"stall_until", "go"}}}});
  auto response = client().get({server.url("/"), {{"Range", "bytes=1000-"}}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("Content-Range"), "bytes 1000-199999/200000");
  std::string body;
  char buffer[8192];
  while (body.size() < 70000) {
    auto got = response->read_some(buffer);
    ASSERT_TRUE(got && *got > 0);
    body.append(buffer, *got);
  }
  ASSERT_TRUE(server.wait_stalled("go"));
  server.release("go");
  auto rest = response->read_body(1 << 20);
  ASSERT_TRUE(rest);
  EXPECT_EQ(body + *rest, content.substr(1000));
}

TEST_P(HttpClient, AServerThatClosesWithoutAnswerIsAskedOnce) {
  LocalServer server;
  server.set_scenario({{"default", {{"close_without_response", true}}}});
  auto response = client().get({server.url("/"), {}});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().connected);
  EXPECT_FALSE(response.error().timed_out);
  EXPECT_EQ(server.requests().size(), 1u);
}

struct NoConnectionCase {
  const char* name;
  std::function<std::string(std::vector<std::unique_ptr<LocalServer>>&)> url;
  bool timed_out;
};

TEST_P(HttpClient, TellsWhenNoConnectionStood) {
  const std::vector<NoConnectionCase> cases = {
      {"refused", [](auto&) { return "https://localhost:" + std::to_string(tv::test::closed_port()) + "/"; }, false},
      {"unresolvable", [](auto&) { return std::string("https://no-such-host.invalid/"); }, false},
      {"untrusted certificate",
       [](auto& keep) {
         keep.push_back(std::make_unique<LocalServer>(LocalServer::Mode::https_untrusted));
         return keep.back()->url("/");
       },
       false},
      {"TLS never answered",
       [](auto& keep) {
         keep.push_back(std::make_unique<LocalServer>(LocalServer::Mode::silent));
         return keep.back()->url("/");
       },
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<LocalServer>> keep;
    const std::string url = c.url(keep);
    const auto start = Clock::now();
    // Only the connect limit can end the silent case well before the other limits.
    auto response = client({1s, 30s, 60s}).get({url, {}});
    const double elapsed = seconds_since(start);
    ASSERT_FALSE(response) << c.name;
    EXPECT_FALSE(response.error().connected) << c.name;
    if (c.timed_out) {
      EXPECT_TRUE(response.error().timed_out) << c.name;
      EXPECT_GT(elapsed, 0.9) << c.name;
    }
    EXPECT_LT(elapsed, 15.0) << c.name;
  }
}

TEST_P(HttpClient, ReceiveLimitEndsAStalledHeadAndAStalledBody) {
  LocalServer server;
  server.set_scenario({{"routes",
                        {{"/late", {{"delay_ms", 30000}, {"body", "x"}}},
                         {"/stall", {{"body", "0123456789"}, {"stall_after", 4}, {"stall_ms", 30000}}}}}});
  // The server waits far longer than the receive limit; nothing else ends the wait.
  const Limits limits{15s, 1s, 60s};
  auto start = Clock::now();
  auto late = client(limits).get({server.url("/late"), {}});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().connected) << late.error().os_error.value_or(0) << " after " << seconds_since(start);
  EXPECT_TRUE(late.error().timed_out);
  EXPECT_LT(seconds_since(start), 15.0);

  start = Clock::now();
  auto stall = client(limits).get({server.url("/stall"), {}});
  ASSERT_TRUE(stall);
  auto body = stall->read_body(100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, tv::http::BodyFailure::Kind::broken);
  EXPECT_TRUE(body.error().transfer.timed_out);
  EXPECT_TRUE(body.error().transfer.connected);
  EXPECT_LT(seconds_since(start), 15.0);
}

TEST_P(HttpClient, TotalLimitRunsFromSendingUntilTheBodyIsRead) {
  LocalServer server;
  // The whole body takes 30 s; only the total limit can end the read earlier.
  server.set_scenario({{"default", {{"body_repeat", {{"text", "abcd"}, {"count", 30}}}, {"chunk", 4},
                                    {"chunk_delay_ms", 1000}}}});
  auto head = head_in_time({8s, std::nullopt, 8s}, server.url("/"));
  ASSERT_TRUE(head) << head.error().os_error.value_or(0);
  auto body = head->response.read_body(1000);
  const double elapsed = seconds_since(head->start);
  const double limit = std::chrono::duration<double>(head->limit).count();
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().transfer.timed_out);
  EXPECT_GT(elapsed, limit - 0.1);
  EXPECT_LT(elapsed, limit + 17.0);
}

TEST_P(HttpClient, ABodyEndingBeforeItsDeclaredLengthIsBroken) {
  LocalServer server;
  server.set_scenario({{"default", {{"body", "01234567890123456789"}, {"cut_after", 10}}}});
  auto response = client().get({server.url("/"), {}});
  ASSERT_TRUE(response);
  auto body = response->read_body(100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, tv::http::BodyFailure::Kind::broken);
  EXPECT_FALSE(body.error().transfer.timed_out);
}

// What a download's body read loop sees, piece by piece, with its 64 KiB buffer.
struct PieceRun {
  std::string body;
  std::optional<TransferFailure> failure;
};

PieceRun read_pieces(tv::http::Response& response) {
  PieceRun run;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = response.read_some(buffer);
    if (!got) {
      run.failure = got.error();
      return run;
    }
    if (*got == 0) return run;
    run.body.append(buffer.data(), *got);
  }
}

std::string lettered(std::size_t size) {
  std::string content;
  for (std::size_t i = 0; i < size; ++i) content += static_cast<char>('a' + i % 23);
  return content;
}

TEST_P(HttpClient, PiecesAreTheBytesSentUpToTheDeclaredLength) {
  tv::test::ScratchDir dir("tv-http");
  const std::string content = lettered(300000);
  tv::test::write_file(dir / "body.bin", content);
  const nlohmann::json file = {{"body_file", tv::test::unix_path_of(dir / "body.bin")}, {"chunk", 16384}};
  struct Case {
    const char* name;
    nlohmann::json rule;
    std::size_t delivered;  // bytes handed to the reader
    bool broken;            // the read ends in a failure instead of the end of the body
  };
  auto with = [&](nlohmann::json extra) {
    nlohmann::json rule = file;
    rule.update(extra);
    return rule;
  };
  const Case cases[] = {
      {"whole", file, 300000, false},
      {"ends early", with({{"cut_after", 150001}}), 150001, true},
      {"longer than declared", with({{"declared_length", 200003}}), 200003, false},
      {"no declared length", with({{"omit_length", true}}), 300000, false},
  };
  for (const Case& c : cases) {
    LocalServer server;
    server.set_scenario({{"default", c.rule}});
    auto response = client().get({server.url("/"), {}});
    ASSERT_TRUE(response) << c.name;
    const PieceRun run = read_pieces(*response);
    EXPECT_EQ(run.body, content.substr(0, c.delivered)) << c.name;
    ASSERT_EQ(run.failure.has_value(), c.broken) << c.name;
    if (run.failure) {
      EXPECT_TRUE(run.failure->connected) << c.name;
      EXPECT_FALSE(run.failure->timed_out) << c.name;
    }
  }
}

TEST_P(HttpClient, AReadGivesWhatHasArrivedAndTheRestFollowsARelease) {
  // The server stops 100,000 bytes in, inside the second 64 KiB: every byte before
  // the stall must reach the reader while the server waits, not once a buffer fills.
  tv::test::ScratchDir dir("tv-http");
  const std::string content = lettered(300000);
  tv::test::write_file(dir / "body.bin", content);
  LocalServer server;
  server.set_scenario({{"default", {{"body_file", tv::test::unix_path_of(dir / "body.bin")}, {"chunk", 16384},
                                    {"stall_after", 100000}, {"stall_until", "go"}}}});
  // The receive limit is far beyond what the test takes, so that only a reader that
  // holds bytes back can fail here.
  auto response = client({10s, tv::test::state_wait_limit, std::nullopt}).get({server.url("/"), {}});
  ASSERT_TRUE(response);
  std::string body;
  std::vector<char> buffer(64 * 1024);
  while (body.size() < 100000) {
    auto got = response->read_some(buffer);
    ASSERT_TRUE(got && *got > 0) << body.size();
    body.append(buffer.data(), *got);
  }
  EXPECT_EQ(body.size(), 100000u);
  ASSERT_TRUE(server.wait_stalled("go"));
  server.release("go");
  const PieceRun rest = read_pieces(*response);
  ASSERT_FALSE(rest.failure);
  EXPECT_EQ(body + rest.body, content);
}

TEST_P(HttpClient, TheTotalLimitEndsABodyWaitThatTheReceiveLimitWouldAllow) {
  LocalServer server;
  server.set_scenario({{"default", {{"body", lettered(50000)}, {"stall_after", 1000}, {"stall_until", "go"}}}});
  // A limit of 3 s, longer only where the head itself took that long.
  auto head = head_in_time({10s, tv::test::state_wait_limit, 3s}, server.url("/"));
  ASSERT_TRUE(head) << head.error().os_error.value_or(0);
  const PieceRun run = read_pieces(head->response);
  const double elapsed = seconds_since(head->start);
  const double limit = std::chrono::duration<double>(head->limit).count();
  server.release("go");
  ASSERT_TRUE(run.failure);
  EXPECT_TRUE(run.failure->timed_out);
  EXPECT_TRUE(run.failure->connected);
  EXPECT_EQ(run.body, lettered(1000));
  EXPECT_GT(elapsed, limit - 0.1);
  EXPECT_LT(elapsed, limit + total_limit_slack);
}

TEST_P(HttpClient, AStepTheSystemEndsAtTheTotalLimitFailedByTheTimeLimitWhateverItsCode) {
  // The system's own time-outs run out at the total limit too. Here the system's
  // completion of the pending step comes at the deadline before the client's wait
  // sees it (the seam of the test build), with a code that is no time-out: a TLS
  // handshake cut off, or a connection ended.
  struct Case {
    const char* name;
    bool body;  // the step waits for the body, not for the head
    std::uint32_t code;
    bool connected;
  };
  const Case cases[] = {
      {"TLS handshake, TLS failure", false, ERROR_WINHTTP_SECURE_FAILURE, false},
      {"TLS handshake, secure channel error", false, ERROR_WINHTTP_SECURE_CHANNEL_ERROR, false},
      {"TLS handshake, connection error", false, ERROR_WINHTTP_CONNECTION_ERROR, false},
      {"body, connection error", true, ERROR_WINHTTP_CONNECTION_ERROR, true},
  };
  struct SeamOff {
    ~SeamOff() { tv::http::test_seam::complete_at_the_total_limit(std::nullopt); }
  } seam_off;
  for (const Case& c : cases) {
    tv::http::test_seam::complete_at_the_total_limit(c.code);
    std::optional<TransferFailure> failure;
    if (c.body) {
      LocalServer server;
      server.set_scenario({{"default", {{"body", lettered(5000)}, {"stall_after", 1000}, {"stall_until", "go"}}}});
      auto head = head_in_time({10s, tv::test::state_wait_limit, 2s}, server.url("/"));
      ASSERT_TRUE(head) << c.name << " " << head.error().os_error.value_or(0);
      failure = read_pieces(head->response).failure;
      server.release("go");
    } else {
      // Takes the connection and never answers the TLS handshake.
      LocalServer mute(LocalServer::Mode::mute);
      auto response = client({0s, std::nullopt, 2s}).get({mute.url("/"), {}});
      ASSERT_FALSE(response) << c.name;
      failure = response.error();
    }
    ASSERT_TRUE(failure) << c.name;
    EXPECT_TRUE(failure->timed_out) << c.name;
    EXPECT_EQ(failure->connected, c.connected) << c.name;
    // A completion's code, the seam's or the system's own when its time-out came at
    // the same moment: never the client's wait seeing the deadline first.
    EXPECT_TRUE(failure->os_error) << c.name;
  }
}

TEST_P(HttpClient, TheTotalLimitEndsABodyThatComesAByteASecond) {
  // The server sends the head at once, then a byte a second for a minute. In the
  // chunked case the chunk's size line alone takes a minute: the client's wait for
  // the first data spans many socket reads, each of which gets its byte in time.
  const std::string content = lettered(60);
  const nlohmann::json trickle = {{"body", content}, {"trickle_ms", 1000}};
  nlohmann::json chunked = trickle;
  chunked.update({{"chunked", true}, {"chunk_ext", ";pad=" + std::string(60, 'x')}});
  const std::pair<const char*, nlohmann::json> cases[] = {{"declared length", trickle}, {"chunked", chunked}};
  for (const auto& [name, rule] : cases) {
    LocalServer server;
    server.set_scenario({{"default", rule}});
    // The Store installer's shape: a total limit and nothing else.
    auto head = head_in_time({0s, std::nullopt, 8s}, server.url("/"));
    ASSERT_TRUE(head) << name << " " << head.error().os_error.value_or(0);
    const PieceRun run = read_pieces(head->response);
    const double elapsed = seconds_since(head->start);
    const double limit = std::chrono::duration<double>(head->limit).count();
    ASSERT_TRUE(run.failure) << name;
    EXPECT_TRUE(run.failure->timed_out) << name;
    EXPECT_TRUE(run.failure->connected) << name;
    EXPECT_EQ(run.body, content.substr(0, run.body.size())) << name;
    EXPECT_GT(elapsed, limit - 0.1) << name;
    EXPECT_LT(elapsed, limit + total_limit_slack) << name;
  }
}

TEST_P(HttpClient, AHeadAbandonedAtTheTotalLimitLetsGoOfItsConnectionByThen) {
  // The first hop answers 6 s late with a redirect to a server that takes the
  // connection and never answers the TLS handshake: 6 s of the 12 s are left for it.
  // The first hop is plain HTTP, so that no handshake of a busy machine delays the
  // redirect into the last of those seconds.
  LocalServer mute(LocalServer::Mode::mute);
  LocalServer server(LocalServer::Mode::http);
  server.set_scenario(
      {{"default", {{"status", 302}, {"headers", {{"Location", mute.url("/")}}}, {"delay_ms", 6000}}}});
  auto follow = [](const tv::http::RedirectAttempt&) { return tv::http::RedirectAction::follow; };
  const auto start = Clock::now();
  auto response = client_with(follow, {0s, std::nullopt, 12s}).get({server.url("/"), {}});
  const double returned = seconds_since(start);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().timed_out);
  EXPECT_FALSE(response.error().connected);
  EXPECT_LT(returned, 12.0 + total_limit_slack);
  // The connection the client left behind is closed by the client within the time
  // its request had, not held until the system's own time-outs.
  auto closed = [&] {
    const auto records = mute.connections();
    return std::ranges::count(records, nlohmann::json("closed"), [](const auto& r) { return r["event"]; });
  };
  while (closed() == 0 && seconds_since(start) < 60.0) std::this_thread::sleep_for(50ms);
  const double let_go = seconds_since(start);
  ASSERT_EQ(closed(), 1);
  EXPECT_EQ(mute.connections().front()["event"], "accepted");
  EXPECT_LT(let_go, 12.0 + total_limit_slack);
}

TEST_P(HttpClient, HeaderValuesGoOutAsTheirUtf8Bytes) {
  LocalServer server;
  server.set_scenario({{"default", {{"body", "x"}}}});
  const std::string value = "Bearer sk-a\u00a0b\u3000c";
  auto response = client().get({server.url("/"), {{"Authorization", value}}});
  ASSERT_TRUE(response);
  // The server reads header bytes as ISO-8859-1: each byte comes back as one character.
  std::string bytes_as_latin1;
  for (unsigned char c : value) {
    if (c < 0x80) {
      bytes_as_latin1 += static_cast<char>(c);
    } else {
      bytes_as_latin1 += static_cast<char>(0xC0 | (c >> 6));
      bytes_as_latin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  EXPECT_EQ(server.requests().at(0)["headers"]["Authorization"], bytes_as_latin1);
}

TEST_P(HttpClient, AHeaderThatCouldStartAnotherLineIsNotSent) {
  LocalServer server;
  auto response = client().get({server.url("/"), {{"Authorization", "Bearer a\r\nX-Injected: 1"}}});
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().connected);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

