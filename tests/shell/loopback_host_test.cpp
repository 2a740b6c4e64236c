// The loopback host over real connections on 127.0.0.1: the page's files with
// their headers, the command bridge, the event stream, the close beacon, and the
// refusal of every request from another origin, host or port, without the key,
// with another method, for a path outside the table or with an oversize body.
#include <utility>

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "fixture_assets.hpp"
#include "shell/application.hpp"
#include "shell/loopback_host.hpp"
#include "shell/loopback_rules.hpp"
#include "shell/loopback_test_seam.hpp"
#include "scratch_dir.hpp"
#include "state_wait.hpp"
#include "test_paths.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const std::string key = "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789-_aBcDe";

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

Reply parse_reply(const std::string& raw) {
  Reply reply;
  const auto header_end = raw.find("\r\n\r\n");
  if (header_end == std::string::npos) return reply;
  std::istringstream head(raw.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = line.substr(colon + 2);
  }
  reply.body = raw.substr(header_end + 4);
  return reply;
}

// Reads what the host sends on `socket` until it closes the connection, while
// `io` runs any writes already started; gives up after the state-wait limit.
std::string read_until_closed(asio::io_context& io, tcp::socket& socket) {
  io.restart();
  std::string raw;
  std::array<char, 4096> chunk{};
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& error, std::size_t read) {
      raw.append(chunk.data(), read);
      if (!error) read_more();
    });
  };
  read_more();
  io.run_for(tv::test::state_wait_limit);
  return raw;
}

// Sends one raw request and reads until the host closes the connection. A host
// that stopped taking connections is seen as no answer (status 0), not a hang.
Reply round_trip(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, error);
  if (error) return {};
  // The host may answer and stop reading before a refused body is all sent.
  asio::async_write(socket, asio::buffer(request), [](const boost::system::error_code&, std::size_t) {});
  return parse_reply(read_until_closed(io, socket));
}

// Sends `head` and then `filler` bytes of `fill` on one thread while reading the
// answer until the host closes the connection on another: a host that reads the
// whole of the filler before answering is seen answering late or not at all.
Reply streaming_round_trip(std::uint16_t port, const std::string& head, std::size_t filler, char fill) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  std::thread writer([&] {
    boost::system::error_code error;
    asio::write(socket, asio::buffer(head), error);
    const std::string piece(64 * 1024, fill);
    for (std::size_t sent = 0; !error && sent < filler; sent += piece.size()) asio::write(socket, asio::buffer(piece), error);
  });
  std::string raw;
  std::array<char, 4096> chunk{};
  boost::system::error_code error;
  for (;;) {
    const auto read = socket.read_some(asio::buffer(chunk), error);
    raw.append(chunk.data(), read);
    if (error) break;
  }
  writer.join();
  return parse_reply(raw);
}

struct Request {
  std::string method = "GET";
  std::string target = "/companion.html";
  std::string host = "velowyn";  // "velowyn", "ipc" (with the host's port) or a whole Host value
  std::optional<std::string> origin;
  std::optional<std::string> key_header;
  std::string body;
  std::vector<std::string> extra;
};

std::string render(const Request& request, std::uint16_t port) {
  std::string host = request.host;
  if (host == "velowyn" || host == "ipc") host += ".localhost:" + std::to_string(port);
  std::string text = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  if (request.origin) text += "Origin: " + *request.origin + "\r\n";
  if (request.key_header) text += "X-Velowyn-Key: " + *request.key_header + "\r\n";
  for (const auto& line : request.extra) text += line + "\r\n";
  if (!request.body.empty() || request.method == "POST") text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  return text + "\r\n" + request.body;
}

class LoopbackHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.on_command([this](tv::shell::PendingCall& call) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call.command() + " " + call.arguments().dump() + " " + call.window_label() + " " +
                         call.url().value_or("?"));
        calls_changed_.notify_all();
      }
      if (call.command() == "companion_fail") return call.reject("API Key 无效，请检查后重新填写");
      if (call.command() == "companion_hold") {
        // Kept unanswered until the test answers it, as a command waiting for the gate.
        std::lock_guard lock(mutex_);
        held_.push_back(std::make_unique<tv::shell::PendingCall>(std::move(call)));
        held_changed_.notify_all();
        return true;
      }
      if (call.command() != "companion_echo") return false;
      call.window().emit("companion-progress", R"({"message":"正在检查","phase":"inspect"})");
      return call.resolve(call.arguments().dump());
    });
    builder_.on_window_event([this](const tv::shell::Window& window, tv::shell::WindowEvent& event) {
      if (event.kind() != tv::shell::WindowEventKind::close_requested) return;
      event.prevent_close();
      std::lock_guard lock(mutex_);
      closes_.push_back(window.label());
      closed_.notify_all();
    });
    host_ = std::make_shared<tv::shell::LoopbackHost>(key, [this](int code) {
      std::lock_guard lock(mutex_);
      failure_reports_.push_back(code);
    });
    tv::shell::ApplicationContext context;
    tv::shell::WindowConfig window;
    window.label = "main";
    window.page = "companion.html";
    context.windows.push_back(window);
    context.content_security_policy =
        "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost https://relay.example; "
        "object-src 'none'";
    context.assets = tv::test::fixture_assets();
    auto app = builder_.build(std::move(context), host_);
    ASSERT_TRUE(app) << app.error();
    app_ = std::make_unique<tv::shell::Application>(std::move(*app));
    handle_ = app_->handle();
    loop_ = std::thread([this] { exit_code_ = app_->run({}); });
    port_ = host_->port();
    origin_ = "http://velowyn.localhost:" + std::to_string(port_);
  }

  void TearDown() override {
    handle_.exit(0);
    if (loop_.joinable()) loop_.join();
  }

  Reply send(const Request& request) { return round_trip(port_, render(request, port_)); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until the page's calls number `count`.
  bool wait_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return calls_changed_.wait_for(lock, tv::test::state_wait_limit, [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  // Waits until the page's calls held unanswered number `count`.
  bool wait_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    return held_changed_.wait_for(lock, tv::test::state_wait_limit, [&] { return held_.size() >= count; });
  }
  // Answers the held calls with their number, in order, and lets them go.
  void answer_held() {
    std::vector<std::unique_ptr<tv::shell::PendingCall>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (std::size_t i = 0; i < held.size(); ++i) held[i]->resolve(std::to_string(i));
  }
  std::vector<int> failure_reports() {
    std::lock_guard lock(mutex_);
    return failure_reports_;
  }
  // A call of the page, as the browser sends it.
  std::string call_request(std::string_view command, std::string_view connection = "close") const {
    return "POST /invoke/" + std::string(command) + " HTTP/1.1\r\nHost: ipc.localhost:" + std::to_string(port_) +
           "\r\nOrigin: " + origin_ + "\r\nX-Velowyn-Key: " + key + "\r\nConnection: " + std::string(connection) +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  }

  tv::shell::Builder builder_;
  std::shared_ptr<tv::shell::LoopbackHost> host_;
  std::unique_ptr<tv::shell::Application> app_;
  tv::shell::AppHandle handle_;
  std::thread loop_;
  int exit_code_ = -1;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::mutex mutex_;
  std::condition_variable closed_;
  std::condition_variable calls_changed_;
  std::vector<std::string> calls_;
  std::vector<std::string> closes_;
  std::condition_variable held_changed_;
  std::vector<std::unique_ptr<tv::shell::PendingCall>> held_;
  std::vector<int> failure_reports_;
};

std::string fixture(const std::string& name) {
  const std::string path = tv::test::source_dir() + "/tests/fixtures/companion-dist/" + name;
#ifdef _WIN32
  return tv::test::read_file(tv::test::from_unix(path));
#else
  return tv::test::read_file(path);
#endif
}

TEST_F(LoopbackHostTest, ServesThePageFilesWithTheirHeaders) {
  EXPECT_EQ(host_->page_url(), origin_ + "/companion.html#ipc-key=" + key);
  Reply page = send({});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, fixture("companion.html"));
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["access-control-allow-origin"], origin_);
  const auto& hashes = tv::test::fixture_assets().global_script_hashes;
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(page.headers["content-security-policy"],
            "default-src 'self'; script-src 'self' " + std::string(hashes[0]) + "; connect-src ipc: http://ipc.localhost:" +
                std::to_string(port_) + " https://relay.example; object-src 'none'");

  Reply script = send({.target = "/assets/companion-fixture.js?v=2", .origin = origin_});
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(script.body, fixture("assets/companion-fixture.js"));
  EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(script.headers.count("content-security-policy"), 0u);

  Reply head = send({.method = "HEAD", .target = "/assets/tessarin-mark-fixture.png"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "image/png");
  EXPECT_EQ(head.headers["content-length"], std::to_string(fixture("assets/tessarin-mark-fixture.png").size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(LoopbackHostTest, CarriesCommandCallsAndTheirAnswers) {
  Reply answer = send({.method = "POST", .target = "/invoke/companion_echo", .host = "ipc", .origin = origin_,
                             .key_header = key, .body = R"({"apiKey":"sk","route":"auto"})",
                             .extra = {"Content-Type: application/json", "Referer: " + origin_ + "/companion.html"}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers["content-type"], "application/json");
  EXPECT_EQ(answer.headers["access-control-allow-origin"], origin_);
  EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json::parse(R"({"apiKey":"sk","route":"auto"})"));

  Reply rejected = send({.method = "POST", .target = "/invoke/companion_fail", .host = "ipc",
                               .origin = origin_, .key_header = key, .body = "{}"});
  ASSERT_EQ(rejected.status, 400);
  EXPECT_EQ(nlohmann::json::parse(rejected.body), "API Key 无效，请检查后重新填写");

  Reply unknown = send({.method = "POST", .target = "/invoke/companion%20x", .host = "ipc", .origin = origin_,
                              .key_header = key, .body = "{}"});
  ASSERT_EQ(unknown.status, 400);
  EXPECT_EQ(nlohmann::json::parse(unknown.body), "Command companion x not found");

  Reply not_an_object = send({.method = "POST", .target = "/invoke/companion_echo", .host = "ipc",
                                    .origin = origin_, .key_header = key, .body = "[1]"});
  EXPECT_EQ(not_an_object.status, 400);

  EXPECT_EQ(calls(), (std::vector<std::string>{
                         R"(companion_echo {"apiKey":"sk","route":"auto"} main )" + origin_ + "/companion.html",
                         "companion_fail {} main " + origin_ + "/",
                         "companion x {} main " + origin_ + "/",
                     }));

  Reply preflight = send({.method = "OPTIONS", .target = "/invoke/companion_echo", .host = "ipc",
                                .origin = origin_, .extra = {"Access-Control-Request-Method: POST"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-origin"], origin_);
  EXPECT_EQ(preflight.headers["access-control-allow-methods"], "POST");
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "Content-Type, X-Velowyn-Key");
}

TEST_F(LoopbackHostTest, RefusesForeignOrKeylessRequestsAndChangesNothing) {
  const std::string port = std::to_string(port_);
  const std::string other_port = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  const std::string big(tv::shell::loopback::max_body_bytes + 1, ' ');
  struct Case {
    std::string name;
    Request request;
    int status;
  };
  const std::vector<Case> cases = {
      {"wrong key", {"POST", "/invoke/companion_echo", "ipc", origin_, key.substr(1) + "A", "{}"}, 403},
      {"no key", {"POST", "/invoke/companion_echo", "ipc", origin_, std::nullopt, "{}"}, 403},
      {"key in the query only", {"POST", "/invoke/companion_echo?key=" + key, "ipc", origin_, std::nullopt, "{}"}, 403},
      {"foreign origin", {"POST", "/invoke/companion_echo", "ipc", "http://evil.localhost:" + port, key, "{}"}, 403},
      {"other port", {"POST", "/invoke/companion_echo", "ipc", "http://velowyn.localhost:" + other_port, key, "{}"}, 403},
      {"no origin", {"POST", "/invoke/companion_echo", "ipc", std::nullopt, key, "{}"}, 403},
      {"host by address", {"POST", "/invoke/companion_echo", "127.0.0.1:" + port, origin_, key, "{}"}, 403},
      {"host on another port", {"GET", "/companion.html", "velowyn.localhost:" + other_port}, 403},
      {"calls on the asset origin", {"POST", "/invoke/companion_echo", "velowyn", origin_, key, "{}"}, 405},
      {"another method", {"PUT", "/invoke/companion_echo", "ipc", origin_, key, "{}"}, 405},
      {"GET of a command", {"GET", "/invoke/companion_echo", "ipc", origin_, key}, 405},
      {"path outside the table", {"GET", "/companion-missing.html", "velowyn"}, 404},
      {"origin root", {"GET", "/", "velowyn"}, 404},
      {"climbing path", {"GET", "/assets/../companion.html", "velowyn"}, 404},
      {"asset from a foreign origin", {"GET", "/companion.html", "velowyn", "http://evil.localhost"}, 403},
      {"oversize body", {"POST", "/invoke/companion_echo", "ipc", origin_, key, big}, 413},
      {"events without key", {"GET", "/events", "ipc", origin_}, 403},
      {"events with a wrong key", {"GET", "/events?key=" + key + "x", "ipc", origin_}, 403},
      {"events from a foreign origin", {"GET", "/events?key=" + key, "ipc", "http://evil.localhost:" + port}, 403},
      {"close without key", {"POST", "/window/close-requested", "ipc", origin_}, 403},
      {"close with a wrong key", {"POST", "/window/close-requested?key=" + key.substr(2), "ipc", origin_}, 403},
      {"close by GET", {"GET", "/window/close-requested?key=" + key, "ipc", origin_}, 405},
      {"unknown IPC path", {"POST", "/invoke", "ipc", origin_, key, "{}"}, 404},
  };
  for (const auto& c : cases) {
    Reply reply = send(c.request);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.headers.count("content-security-policy"), 0u) << c.name;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(closes().empty());
}

TEST_F(LoopbackHostTest, RefusesABodyInChunksOnItsHeaderWithoutReadingIt) {
  const std::string ipc = "ipc.localhost:" + std::to_string(port_);
  const std::string call_head = "POST /invoke/companion_echo HTTP/1.1\r\nHost: " + ipc + "\r\nOrigin: " + origin_ +
                                "\r\nX-Velowyn-Key: " + key + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string head;  // followed by megabytes of filler without a line end
    char fill;
  };
  const std::vector<Case> cases = {
      {"chunk line without end",
       "POST /invoke/x HTTP/1.1\r\nHost: nobody.example\r\nTransfer-Encoding: chunked\r\n\r\n1;", 'e'},
      {"trailer without end",
       "POST /invoke/x HTTP/1.1\r\nHost: nobody.example\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-Trailer: ",
       'e'},
      {"a keyed call in chunks", call_head + "2\r\n{}\r\n0\r\n\r\n", ' '},
      {"another coding", "POST /invoke/x HTTP/1.1\r\nHost: " + ipc + "\r\nTransfer-Encoding: gzip\r\n\r\n", 'e'},
  };
  for (const auto& c : cases) {
    const Reply reply = streaming_round_trip(port_, c.head, 8 * 1024 * 1024, c.fill);
    EXPECT_EQ(reply.status, 411) << c.name;
  }
  EXPECT_TRUE(calls().empty());

  // The host still serves the page afterwards.
  EXPECT_EQ(send({}).status, 200);
}

tcp::endpoint host_endpoint(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// True once the host has closed `socket` without sending anything; false when bytes
// came or the state-wait limit passed.
bool closed_by_host(tcp::socket& socket) {
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  io.restart();
  std::optional<bool> closed;
  std::array<char, 1> byte{};
  socket.async_read_some(asio::buffer(byte), [&](const boost::system::error_code& error, std::size_t read) {
    closed = error && read == 0;
  });
  io.run_for(tv::test::state_wait_limit);
  return closed.value_or(false);
}

// A peer that connects and resets the connection at once, sending nothing.
void connect_and_reset(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(host_endpoint(port), error);
  if (error) return;
  socket.set_option(asio::socket_base::linger(true, 0), error);
  socket.close(error);
}

TEST_F(LoopbackHostTest, ConnectionsResetRightAfterConnectDoNotStopTheHost) {
  struct Case {
    std::string name;
    int threads;
    int resets_each;
  };
  const std::vector<Case> cases = {
      {"one reset", 1, 1},
      {"a burst of resets from several threads", 8, 60},
  };
  for (const auto& c : cases) {
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < c.resets_each; ++i) connect_and_reset(port_);
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(send({}).status, 200) << c.name;
    const Reply call = round_trip(port_, call_request("companion_echo"));
    EXPECT_EQ(call.status, 200) << c.name;
  }
  // Each kind of accept failure is reported once, however often it came.
  const auto reports = failure_reports();
  EXPECT_EQ(std::set<int>(reports.begin(), reports.end()).size(), reports.size());
}

// The request is judged on its header section: the client sees the refusal while
// the host has read none of the body, most of which the client has not even sent.
TEST_F(LoopbackHostTest, RefusesOnTheHeaderWithoutReadingTheBody) {
  const std::string ipc = "ipc.localhost:" + std::to_string(port_);
  const std::string length = "Content-Length: " + std::to_string(tv::shell::loopback::max_body_bytes) + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    int status;
  };
  const std::vector<Case> cases = {
      {"unknown host", "POST /invoke/companion_echo HTTP/1.1\r\nHost: nobody.example\r\n" + length, 403},
      {"call without the key", "POST /invoke/companion_echo HTTP/1.1\r\nHost: " + ipc + "\r\nOrigin: " + origin_ + "\r\n" + length,
       403},
      {"call from another origin",
       "POST /invoke/companion_echo HTTP/1.1\r\nHost: " + ipc + "\r\nOrigin: http://evil.localhost\r\nX-Velowyn-Key: " + key +
           "\r\n" + length,
       403},
      {"page with a body", "GET /companion.html HTTP/1.1\r\nHost: velowyn.localhost:" + std::to_string(port_) + "\r\n" + length,
       413},
      {"close beacon with a body",
       "POST /window/close-requested?key=" + key + " HTTP/1.1\r\nHost: " + ipc + "\r\nOrigin: " + origin_ + "\r\n" + length,
       413},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(host_endpoint(port_));
    // The header and the first kilobyte of the body; the rest is never sent.
    asio::write(socket, asio::buffer(c.head + "\r\n" + std::string(1024, '{')));
    asio::streambuf received;
    boost::system::error_code error;
    asio::async_read_until(socket, received, "\r\n\r\n", [&](const boost::system::error_code& read_error, std::size_t) {
      error = read_error;
    });
    io.run_for(tv::test::state_wait_limit);
    const std::string head{asio::buffers_begin(received.data()), asio::buffers_end(received.data())};
    EXPECT_EQ(parse_reply(head).status, c.status) << c.name << ": " << error.message();
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(closes().empty());
  EXPECT_EQ(send({}).status, 200);
}

TEST_F(LoopbackHostTest, BeyondTheCapTheConnectionIdleLongestIsClosedAndTheHostStillAnswers) {
  constexpr std::size_t extra = 8;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (std::size_t i = 0; i < tv::shell::loopback::max_connections + extra; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(io));
    idle.back()->connect(host_endpoint(port_));
  }
  // The first ones made room for the last ones.
  for (std::size_t i = 0; i < extra; ++i) EXPECT_TRUE(closed_by_host(*idle[i])) << i;
  EXPECT_EQ(send({}).status, 200);
  // The newest idle connection is still open and is served.
  tcp::socket& newest = *idle.back();
  asio::write(newest, asio::buffer(render({}, port_)));
  EXPECT_EQ(parse_reply(read_until_closed(io, newest)).status, 200);
}

TEST_F(LoopbackHostTest, WhenEveryConnectionCarriesAWaitingCallANewcomerIsRefusedUntilOneIsAnswered) {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> waiting;
  for (std::size_t i = 0; i < tv::shell::loopback::max_connections; ++i) {
    waiting.push_back(std::make_unique<tcp::socket>(io));
    waiting.back()->connect(host_endpoint(port_));
    asio::write(*waiting.back(), asio::buffer(call_request("companion_hold")));
  }
  ASSERT_TRUE(wait_held(tv::shell::loopback::max_connections));
  // Every connection is the page's own work in hand: the newcomer is closed unanswered.
  tcp::socket newcomer(io);
  newcomer.connect(host_endpoint(port_));
  asio::write(newcomer, asio::buffer(render({}, port_)));
  EXPECT_TRUE(closed_by_host(newcomer));

  // Some pages go away before their answer: their calls are still answered, to nobody.
  for (std::size_t i = 0; i < 16; ++i) waiting[i]->close();
  answer_held();
  std::set<std::string> answers;
  for (std::size_t i = 16; i < waiting.size(); ++i) {
    const Reply reply = parse_reply(read_until_closed(io, *waiting[i]));
    ASSERT_EQ(reply.status, 200) << i;
    answers.insert(reply.body);
  }
  // Each connection got its own call's answer.
  EXPECT_EQ(answers.size(), waiting.size() - 16);
  EXPECT_EQ(send({}).status, 200);
}

// Closes the connection of every request whose target starts with one of `targets`
// right after its header section was parsed, as the host does to the connection
// idle longest when a newcomer arrives at the cap; until destroyed.
class CloseAtHeader {
 public:
  explicit CloseAtHeader(std::vector<std::string> targets) {
    tv::shell::test_seam::set_header_hook([targets = std::move(targets)](std::string_view target) {
      return std::ranges::any_of(targets, [&](const std::string& prefix) { return target.starts_with(prefix); });
    });
  }
  ~CloseAtHeader() { tv::shell::test_seam::set_header_hook({}); }
  CloseAtHeader(const CloseAtHeader&) = delete;
  CloseAtHeader& operator=(const CloseAtHeader&) = delete;
};

// The host can close a connection for a newcomer after its request arrived but
// before the host acted on it: the page's work in that request is still done, and
// nothing more is sent on the closed connection.
TEST_F(LoopbackHostTest, AConnectionClosedForANewcomerWithItsRequestInHandStillDoesThePagesWork) {
  std::optional<CloseAtHeader> closing(std::in_place, std::vector<std::string>{"/invoke/companion_echo", "/events"});
  asio::io_context io;

  // A keyed call whose body came with its header still runs; its answer goes nowhere.
  tcp::socket call(io);
  call.connect(host_endpoint(port_));
  asio::write(call, asio::buffer(call_request("companion_echo")));
  EXPECT_TRUE(closed_by_host(call));
  ASSERT_TRUE(wait_calls(1));
  EXPECT_EQ(calls(), std::vector<std::string>{"companion_echo {} main " + origin_ + "/"});

  // A reloaded page's event stream on such a connection still means a reload: the
  // pending close beacon is cancelled.
  EXPECT_EQ(send({"POST", "/window/close-requested?key=" + key, "ipc", origin_}).status, 204);
  tcp::socket stream(io);
  stream.connect(host_endpoint(port_));
  asio::write(stream, asio::buffer(render({"GET", "/events?key=" + key, "ipc", origin_}, port_)));
  EXPECT_TRUE(closed_by_host(stream));
  {
    std::unique_lock lock(mutex_);
    EXPECT_FALSE(closed_.wait_for(lock, tv::shell::loopback::reload_grace + 3s, [this] { return !closes_.empty(); }));
  }

  // A close beacon on such a connection still becomes the close request.
  closing.emplace(std::vector<std::string>{"/window/close-requested"});
  tcp::socket beacon(io);
  beacon.connect(host_endpoint(port_));
  asio::write(beacon, asio::buffer(render({"POST", "/window/close-requested?key=" + key, "ipc", origin_}, port_)));
  EXPECT_TRUE(closed_by_host(beacon));
  std::unique_lock lock(mutex_);
  closed_.wait_for(lock, tv::test::state_wait_limit, [this] { return !closes_.empty(); });
  EXPECT_EQ(closes_, std::vector<std::string>{"main"});
}

// A client may send its next request before the answer to its call: it is kept
// for after the answer, on the same connection.
TEST_F(LoopbackHostTest, ARequestSentBeforeTheCallsAnswerIsServedAfterIt) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(host_endpoint(port_));
  asio::write(socket, asio::buffer(call_request("companion_hold", "keep-alive")));
  ASSERT_TRUE(wait_held(1));
  asio::write(socket, asio::buffer(render({}, port_)));
  answer_held();
  const std::string raw = read_until_closed(io, socket);
  const auto second = raw.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << raw;
  const Reply answer = parse_reply(raw.substr(0, second));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "0");
  const Reply page = parse_reply(raw.substr(second));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, fixture("companion.html"));
}

TEST_F(LoopbackHostTest, StreamsEventsToThePageAndTurnsTheCloseBeaconIntoACloseRequest) {
  asio::io_context io;
  tcp::socket stream(io);
  stream.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  asio::write(stream, asio::buffer(render({"GET", "/events?key=" + key, "ipc", origin_}, port_)));
  asio::streambuf received;
  asio::read_until(stream, received, "\r\n\r\n");
  std::string head{asio::buffers_begin(received.data()), asio::buffers_end(received.data())};
  EXPECT_NE(head.find("200 OK"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(head.find("Access-Control-Allow-Origin: " + origin_), std::string::npos);

  // The stream is registered when its header has gone out; emit until a frame arrives.
  std::atomic<bool> done{false};
  std::thread emitter([&] {
    for (int i = 0; i < 100 && !done; ++i) {
      handle_.emit("companion-progress", "{\"message\":\"下载\",\"phase\":\"download\"}");
      std::this_thread::sleep_for(50ms);
    }
  });
  asio::read_until(stream, received, "\n\n");
  done = true;
  emitter.join();
  std::string all{asio::buffers_begin(received.data()), asio::buffers_end(received.data())};
  const std::string frames = all.substr(all.find("\r\n\r\n") + 4);
  EXPECT_TRUE(frames.starts_with("event: companion-progress\ndata: {\"message\":\"下载\",\"phase\":\"download\"}\n\n"))
      << frames;
  EXPECT_FALSE(handle_.emit("bad name\n", "{}"));

  Reply beacon = send({"POST", "/window/close-requested?key=" + key, "ipc", origin_});
  EXPECT_EQ(beacon.status, 204);
  std::unique_lock lock(mutex_);
  closed_.wait_for(lock, 10s, [this] { return !closes_.empty(); });
  EXPECT_EQ(closes_, std::vector<std::string>{"main"});
}

TEST_F(LoopbackHostTest, APageThatOpensItsEventStreamAgainAfterTheBeaconWasReloadedNotClosed) {
  // A reload sends the beacon too; the reloaded page opens its event stream again.
  EXPECT_EQ(send({"POST", "/window/close-requested?key=" + key, "ipc", origin_}).status, 204);
  asio::io_context io;
  tcp::socket stream(io);
  stream.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  asio::write(stream, asio::buffer(render({"GET", "/events?key=" + key, "ipc", origin_}, port_)));
  asio::streambuf received;
  asio::read_until(stream, received, "\r\n\r\n");
  std::this_thread::sleep_for(tv::shell::loopback::reload_grace + 1500ms);
  EXPECT_TRUE(closes().empty());
  stream.close();

  // Without a new stream the beacon becomes the close request once the grace is over.
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(send({"POST", "/window/close-requested?key=" + key, "ipc", origin_}).status, 204);
  std::unique_lock lock(mutex_);
  closed_.wait_for(lock, 20s, [this] { return !closes_.empty(); });
  EXPECT_EQ(closes_, std::vector<std::string>{"main"});
  EXPECT_GE(std::chrono::steady_clock::now() - sent, tv::shell::loopback::reload_grace);
}

}  // namespace
