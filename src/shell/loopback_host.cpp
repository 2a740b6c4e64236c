// The loopback host's network side (Boost.Beast over Boost.Asio), on one thread of
// its own. Everything that touches a connection runs on that thread; other
// threads only post work to it.
//
// What a local peer without the key can make the host hold is small and bounded:
// a request is classified on its header section and refused before any byte of
// its body is read; at most `loopback::max_connections` connections are open at
// once, and beyond that the one idle longest is closed for the newcomer; a
// refused connection keeps only its header buffer while its answer goes out.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "shell/loopback_host.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "shell/csp.hpp"
#include "shell/loopback_rules.hpp"
#include "shell/loopback_test_seam.hpp"

namespace tv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// How long a connection may take to send a request's header section or its body,
// or to take an answer.
constexpr auto request_timeout = std::chrono::seconds(60);
// How long a refused connection is read (and what it sends dropped) before it is
// closed, so that its peer reads the answer rather than a reset; and how much.
constexpr auto drain_timeout = std::chrono::seconds(5);
constexpr std::size_t drain_limit = 4 * loopback::max_body_bytes;
// The pause before the next accept after the system ran short of sockets or
// memory, or after many failures in a row: a shortage cannot spin the thread.
constexpr auto accept_pause = std::chrono::milliseconds(100);
constexpr int failures_before_pause = 16;
// Accepts kept waiting at once: under Wine each accept takes round trips through
// the wine server, and a queue of thousands of connections drains faster with
// several in flight than with one at a time.
constexpr int accepts_in_flight = 16;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

template <class Request>
std::optional<std::string_view> header(const Request& request, beast::string_view name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return view(found->value());
}

bool resource_shortage(const beast::error_code& error) {
  if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space || error == asio::error::no_memory)
    return true;
#ifdef _WIN32
  return error.category() == asio::error::get_system_category() &&
         (error.value() == ERROR_NOT_ENOUGH_MEMORY || error.value() == ERROR_NO_SYSTEM_RESOURCES);
#else
  return error.category() == asio::error::get_system_category() && error.value() == ENFILE;
#endif
}

}  // namespace

class Session;

struct LoopbackHost::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  // Accepts that wait out a pause after a failure.
  std::set<std::shared_ptr<asio::steady_timer>> pause_timers;
  std::thread thread;

  loopback::Identity identity;
  std::string policy;  // the configured policy with the IPC origin pinned to the port
  std::string app_origin;
  std::string window_label;
  std::string page;
  const ApplicationContext* context = nullptr;
  HostSink* sink = nullptr;
  FailureReport report_failure;
  std::atomic<bool> running{false};

  // Touched on the network thread only.
  std::vector<std::weak_ptr<Session>> sessions;
  std::set<std::shared_ptr<Session>> streams;
  std::map<std::uint64_t, std::shared_ptr<Session>> waiting;
  std::uint64_t next_call = 0;
  // Orders connections by the moment they last became idle: the lowest goes first.
  std::uint64_t next_idle_mark = 0;
  int failures_in_a_row = 0;
  std::set<int> reported_failures;
  // Where input that nobody wants is read to and dropped; used synchronously.
  std::array<char, 16 * 1024> scratch{};
  // A close beacon waits here for the reload grace: a page that opens its event
  // stream again in the meantime was reloaded, not closed.
  std::shared_ptr<asio::steady_timer> pending_close;
  // Lets responders on other threads hold the host weakly.
  std::weak_ptr<Impl> self;

  void accept();
  void on_accept_failure(const beast::error_code& error);
  // Forgets closed connections; true when as many as allowed are left.
  bool full();
  void admit(tcp::socket socket);
  void answer(std::uint64_t call, CallAnswer answer);
  void close_everything();
  void close_after_grace();
  void cancel_pending_close();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(LoopbackHost::Impl& host, tcp::socket socket) : host_(host), stream_(std::move(socket)) {}

  void start() { read_request(); }

  void close() {
    if (!open_) return;
    open_ = false;
    pinned_ = false;
    after_watch_ = nullptr;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // Counts against the connection cap: open, or holding a call that waits for its
  // answer (its peer may have gone; the call still runs in its turn).
  [[nodiscard]] bool counts() const { return open_ || awaiting_answer_; }
  // May be closed for a newcomer: open and not doing authenticated work.
  [[nodiscard]] bool idle() const { return open_ && !pinned_; }
  [[nodiscard]] std::uint64_t idle_mark() const { return idle_mark_; }

  // A frame of the event stream; written in order, one write at a time.
  void send_event(std::shared_ptr<const std::string> frame) {
    outgoing_.push_back(std::move(frame));
    if (outgoing_.size() == 1) write_next_event();
  }

  // The answer of the call this connection carried.
  void write_answer(const CallAnswer& answer) {
    awaiting_answer_ = false;
    if (!open_) return;  // the peer went away; the answer is dropped
    auto response = make_response(answer.ok ? http::status::ok : http::status::bad_request);
    add_headers(*response, loopback::cors_headers(host_.identity.port));
    response->set(http::field::content_type, "application/json");
    response->body() = answer.json;
    send(response);
  }

 private:
  using Response = http::response<http::string_body>;

  void become_idle() {
    pinned_ = false;
    idle_mark_ = host_.next_idle_mark++;
  }

  // The header section first: the request is classified on it before any of the
  // body is read.
  void read_request() {
    if (!open_) return;
    become_idle();
    parser_.emplace();
    // The body's length is judged with the rest of the header section (below), so
    // that its refusal carries what the others carry; the limit is set for the read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(loopback::max_header_bytes);
    if (peeked_) {
      // The first byte of this request arrived while the previous answer was awaited.
      peeked_ = false;
      buffer_.commit(asio::buffer_copy(buffer_.prepare(1), asio::buffer(peek_)));
    }
    stream_.expires_after(request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(beast::error_code error) {
    if (error) {
      close();
      return;
    }
    const auto& request = parser_->get();
    if (test_seam::close_at_header(view(request.target()))) close();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    method_ = std::string(view(request.method_string()));
    // Refusals to the IPC origin carry its CORS headers, so the page can read the status.
    to_ipc_ = header(request, "Host").value_or("") == loopback::ipc_origin(host_.identity.port).substr(7);
    const auto length = parser_->content_length();
    const auto refusal = loopback::classify_framing(
        {request.find(http::field::transfer_encoding) != request.end(),
         length ? std::optional<std::uint64_t>(*length) : std::nullopt});
    if (refusal) {
      keep_alive_ = false;
      refuse(refusal->status, refusal->reason);
      return;
    }
    const loopback::RequestFacts facts{
        method_,
        view(request.target()),
        header(request, "Host").value_or(""),
        header(request, "Origin"),
        header(request, loopback::key_header.data()),
        length.value_or(0),
    };
    auto decision = loopback::classify_request(facts, host_.identity);
    if (!open_) {
      do_in_hand(decision);
      return;
    }
    switch (decision.route) {
      case loopback::Route::refused:
        keep_alive_ = false;
        refuse(decision.status, decision.reason);
        return;
      case loopback::Route::asset:
        serve_asset(std::string(facts.target));
        return;
      case loopback::Route::preflight: {
        auto response = make_response(http::status::no_content);
        add_headers(*response, loopback::preflight_headers(host_.identity.port));
        send(response);
        return;
      }
      case loopback::Route::invoke:
        // Only a holder of the key gets here; its body is read now.
        pinned_ = true;
        parser_->body_limit(loopback::max_body_bytes);
        stream_.expires_after(request_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this(), command = std::move(decision.command)](beast::error_code error,
                                                                                            std::size_t) {
                           self->on_body(error, command);
                         });
        return;
      case loopback::Route::events:
        pinned_ = true;
        open_event_stream();
        return;
      case loopback::Route::close_requested: {
        pinned_ = true;
        auto response = make_response(http::status::no_content);
        add_headers(*response, loopback::cors_headers(host_.identity.port));
        send(response);
        host_.close_after_grace();
        return;
      }
    }
  }

  // The connection was closed to make room for a newcomer after its header section
  // arrived and before it was handled: the host cannot see a request that waits
  // for its handler, so a connection is closed by how long it has been idle, and
  // what it had already received is handled here, without the socket. The page's
  // own work is done: a call whose body came with its header runs (its answer is
  // dropped, as for a page that went away), a returning event stream still marks
  // a reload, a close beacon still counts. Nothing is answered.
  void do_in_hand(const loopback::Decision& decision) {
    if (!host_.sink) return;  // the host is stopping
    switch (decision.route) {
      case loopback::Route::invoke: {
        parser_->body_limit(loopback::max_body_bytes);
        beast::error_code error;
        while (!parser_->is_done() && buffer_.size() > 0) {
          const std::size_t used = parser_->put(buffer_.data(), error);
          buffer_.consume(used);
          if (error || used == 0) break;
        }
        if (!error && parser_->is_done()) on_body({}, decision.command);
        return;
      }
      case loopback::Route::events:
        host_.cancel_pending_close();
        return;
      case loopback::Route::close_requested:
        host_.close_after_grace();
        return;
      case loopback::Route::refused:
      case loopback::Route::asset:
      case loopback::Route::preflight:
        return;
    }
  }

  void on_body(beast::error_code error, const std::string& command) {
    if (error) {
      close();
      return;
    }
    const auto& request = parser_->get();
    const std::string origin(header(request, "Origin").value_or(""));
    const auto referer = header(request, "Referer");
    invoke(command, request.body(), origin, referer ? std::optional<std::string>(*referer) : std::nullopt);
  }

  void serve_asset(const std::string& target) {
    const AssetResponse asset =
        tv::shell::serve_asset(host_.context->assets, target, host_.policy, host_.app_origin);
    auto response = make_response(static_cast<http::status>(asset.status));
    add_headers(*response, asset.headers);
    if (method_ == "HEAD") {
      response->content_length(asset.body.size());
      send(response, /*prepared=*/true);
      return;
    }
    response->body() = asset.body;
    send(response);
  }

  void invoke(const std::string& command, const std::string& body, const std::string& origin,
              const std::optional<std::string>& referer) {
    const auto arguments = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!arguments.is_object() || !host_.sink) {
      write_answer({false, nlohmann::json("invalid args for command " + command + ": expected a JSON object")
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
      return;
    }
    const std::uint64_t call = host_.next_call++;
    host_.waiting.emplace(call, shared_from_this());
    awaiting_answer_ = true;
    std::weak_ptr<LoopbackHost::Impl> weak_host = owner();
    CallResponder responder = [weak_host, call](CallAnswer answer) {
      const auto host = weak_host.lock();
      if (!host) return;
      asio::post(host->io, [raw = host.get(), call, answer = std::move(answer)]() mutable {
        raw->answer(call, std::move(answer));
      });
    };
    PendingCall pending(command, body, host_.window_label, loopback::calling_url(origin, referer),
                        std::move(responder));
    // The call holds its arguments now; the connection keeps no request of its own
    // while it waits, only its header buffer's unread bytes.
    parser_.reset();
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    if (open_) watch_peer();
    host_.sink->deliver_call(std::move(pending));
  }

  // While its call waits for an answer (which may take long: the gate serves calls
  // one at a time), the connection is read one byte at a time: the peer's close
  // ends the connection at once, while the call still runs in its turn; an early
  // first byte of the next request is kept for it.
  void watch_peer() {
    stream_.expires_never();
    watching_ = true;
    stream_.async_read_some(asio::buffer(peek_), [self = shared_from_this()](beast::error_code error, std::size_t read) {
      self->watching_ = false;
      if (read == 1) self->peeked_ = true;
      if (error && error != asio::error::operation_aborted) self->peer_gone_ = true;
      if (self->peer_gone_ && self->awaiting_answer_) self->close();
      if (auto next = std::exchange(self->after_watch_, {})) next();
    });
  }

  // Runs `next` once no watch read is pending, ending a pending one first.
  void after_watch(std::function<void()> next) {
    if (!watching_) {
      next();
      return;
    }
    after_watch_ = std::move(next);
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void open_event_stream() {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    for (const auto& [name, value] : loopback::cors_headers(host_.identity.port)) response->set(name, value);
    response->set(http::field::content_type, "text/event-stream");
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(false);
    host_.cancel_pending_close();
    host_.streams.insert(shared_from_this());
    parser_.reset();
    stream_.expires_after(request_timeout);
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      if (error) {
        self->end_stream();
        return;
      }
      self->stream_.expires_never();
      self->watch_stream();
      self->header_written_ = true;
      if (!self->outgoing_.empty()) self->write_next_event();
    });
  }

  // The browser sends nothing on an event stream; a read ends when it goes away.
  void watch_stream() {
    stream_.socket().async_read_some(asio::buffer(peek_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || self->discard_available() > drain_limit) {
        self->end_stream();
        return;
      }
      self->watch_stream();
    });
  }

  void end_stream() {
    host_.streams.erase(shared_from_this());
    outgoing_.clear();
    close();
  }

  void write_next_event() {
    if (!header_written_ || outgoing_.empty()) return;
    auto frame = outgoing_.front();
    asio::async_write(stream_.socket(), asio::buffer(*frame),
                      [self = shared_from_this(), frame](beast::error_code error, std::size_t) {
                        if (error) {
                          self->end_stream();
                          return;
                        }
                        if (!self->outgoing_.empty()) self->outgoing_.pop_front();
                        self->write_next_event();
                      });
  }

  std::shared_ptr<LoopbackHost::Impl> owner();

  std::shared_ptr<Response> make_response(http::status status) {
    auto response = std::make_shared<Response>(status, version_);
    response->keep_alive(keep_alive_);
    return response;
  }

  static void add_headers(Response& response, const HeaderList& headers) {
    for (const auto& [name, value] : headers) response.set(name, value);
  }

  void refuse(int status, const std::string& reason) {
    auto response = make_response(static_cast<http::status>(status));
    if (to_ipc_) add_headers(*response, loopback::cors_headers(host_.identity.port));
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = reason;
    send(response);
  }

  void send(const std::shared_ptr<Response>& response, bool prepared = false) {
    if (!open_) return;  // nothing more goes over a closed connection
    if (!prepared) response->prepare_payload();
    stream_.expires_after(request_timeout);
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      self->after_watch([self, response, error] {
        if (error || self->peer_gone_) {
          self->close();
        } else if (!response->keep_alive()) {
          self->close_after_peer();
        } else {
          self->read_request();
        }
      });
    });
  }

  // Ends the connection without discarding the answer: stop sending, then read
  // and drop what the peer still sends (a refused body) until it closes, for a
  // bounded time and amount, so that the peer reads the answer rather than a reset.
  // Nothing of it is kept: the request's parser goes at once, and what is read
  // goes into the header buffer's space and is dropped there.
  void close_after_peer() {
    if (!open_) return;
    if (host_.full()) {
      // Under a flood the connection would soon make room for another anyway;
      // reading what its peer still sends would only slow the host down.
      close();
      return;
    }
    become_idle();
    parser_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    stream_.expires_after(drain_timeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(buffer_.max_size()),
                            [self = shared_from_this()](beast::error_code error, std::size_t read) {
                              self->drained_ += read;
                              if (error || self->drained_ > drain_limit) {
                                self->close();
                                return;
                              }
                              self->drain();
                            });
  }

  // Reads what has arrived into the host's scratch space and drops it; returns how
  // much that was (stopping once over the drain limit).
  std::size_t discard_available() {
    std::size_t total = 0;
    while (total <= drain_limit) {
      beast::error_code error;
      const std::size_t ready = stream_.socket().available(error);
      if (error || ready == 0) break;
      const std::size_t read =
          stream_.socket().read_some(asio::buffer(host_.scratch.data(), std::min(ready, host_.scratch.size())), error);
      total += read;
      if (error) break;
    }
    return total;
  }

  LoopbackHost::Impl& host_;
  beast::tcp_stream stream_;
  // Holds at most one header section; a body goes through it into the parser.
  beast::flat_buffer buffer_{loopback::max_header_bytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::list<std::shared_ptr<const std::string>> outgoing_;
  std::array<char, 1> peek_{};
  std::function<void()> after_watch_;
  std::size_t drained_ = 0;
  std::uint64_t idle_mark_ = 0;
  std::string method_;
  unsigned version_ = 11;
  bool open_ = true;
  bool pinned_ = false;
  bool awaiting_answer_ = false;
  bool watching_ = false;
  bool peeked_ = false;
  bool peer_gone_ = false;
  bool keep_alive_ = false;
  bool to_ipc_ = false;
  bool header_written_ = false;
};

std::shared_ptr<LoopbackHost::Impl> Session::owner() { return host_.self.lock(); }

void LoopbackHost::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    // Only `stop` closes the acceptor; every other failure concerns one connection
    // (a peer that reset it, say) or a passing shortage, and the host goes on.
    if (!acceptor.is_open()) return;
    if (error) {
      on_accept_failure(error);
      return;
    }
    failures_in_a_row = 0;
    admit(std::move(socket));
    accept();
  });
}

void LoopbackHost::Impl::on_accept_failure(const beast::error_code& error) {
  // Reported once per kind of failure, not once per failure.
  if (reported_failures.insert(error.value()).second && report_failure) report_failure(error.value());
  if (!resource_shortage(error) && ++failures_in_a_row < failures_before_pause) {
    accept();
    return;
  }
  failures_in_a_row = 0;
  auto pause = std::make_shared<asio::steady_timer>(io, accept_pause);
  pause_timers.insert(pause);
  pause->async_wait([this, pause](beast::error_code waited) {
    pause_timers.erase(pause);
    if (!waited && acceptor.is_open()) accept();
  });
}

bool LoopbackHost::Impl::full() {
  std::erase_if(sessions, [](const auto& weak) {
    const auto session = weak.lock();
    return !session || !session->counts();
  });
  return sessions.size() >= loopback::max_connections;
}

void LoopbackHost::Impl::admit(tcp::socket socket) {
  if (full()) {
    // Full: the connection idle for longest makes room; when every connection is
    // busy with the page's own work, the newcomer is refused.
    std::shared_ptr<Session> oldest;
    for (const auto& weak : sessions) {
      const auto session = weak.lock();
      if (session && session->idle() && (!oldest || session->idle_mark() < oldest->idle_mark())) oldest = session;
    }
    if (!oldest) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    oldest->close();
  }
  auto session = std::make_shared<Session>(*this, std::move(socket));
  sessions.push_back(session);
  session->start();
}

void LoopbackHost::Impl::answer(std::uint64_t call, CallAnswer answer) {
  const auto found = waiting.find(call);
  if (found == waiting.end()) return;
  auto session = found->second;
  waiting.erase(found);
  session->write_answer(answer);
}

void LoopbackHost::Impl::close_after_grace() {
  cancel_pending_close();
  auto timer = std::make_shared<asio::steady_timer>(io, loopback::reload_grace);
  pending_close = timer;
  timer->async_wait([this, timer](beast::error_code error) {
    if (error || pending_close != timer) return;
    pending_close.reset();
    if (sink) sink->close_requested(window_label);
  });
}

void LoopbackHost::Impl::cancel_pending_close() {
  if (!pending_close) return;
  pending_close->cancel();
  pending_close.reset();
}

void LoopbackHost::Impl::close_everything() {
  beast::error_code ignored;
  cancel_pending_close();
  acceptor.close(ignored);
  for (const auto& pause : pause_timers) pause->cancel();
  pause_timers.clear();
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->close();
  }
  sessions.clear();
  streams.clear();
  waiting.clear();
  sink = nullptr;
}

LoopbackHost::LoopbackHost(std::string key, FailureReport report_failure) : impl_(std::make_shared<Impl>()) {
  impl_->identity.key = std::move(key);
  impl_->report_failure = std::move(report_failure);
  impl_->self = impl_;
}

LoopbackHost::~LoopbackHost() { stop(); }

std::uint16_t LoopbackHost::port() const { return impl_->identity.port; }

std::string LoopbackHost::page_url() const { return loopback::page_url(impl_->identity, impl_->page); }

std::expected<void, std::string> LoopbackHost::start(const ApplicationContext& context, HostSink& sink) {
  if (impl_->running) return std::unexpected(std::string("the loopback host is already running"));
  if (impl_->identity.key.size() < 43) return std::unexpected(std::string("the loopback host needs a run key"));
  if (context.windows.empty()) return std::unexpected(std::string("no window to show"));

  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), error);
#ifdef _WIN32
  // No other socket may bind the same port while we hold it.
  if (!error) {
    beast::error_code ignored;
    impl_->acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ignored);
  }
#endif
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return std::unexpected("the loopback host cannot listen on 127.0.0.1: " + error.message());
  }
  impl_->identity.port = impl_->acceptor.local_endpoint().port();
  impl_->context = &context;
  impl_->sink = &sink;
  impl_->window_label = context.windows.front().label;
  impl_->page = context.windows.front().page;
  impl_->app_origin = loopback::app_origin(impl_->identity.port);
  impl_->policy = pin_ipc_origin(context.content_security_policy, impl_->identity.port);

  for (int i = 0; i < accepts_in_flight; ++i) impl_->accept();
  impl_->work.emplace(asio::make_work_guard(impl_->io));
  impl_->running = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return {};
}

void LoopbackHost::stop() {
  if (!impl_->running.exchange(false)) return;
  std::promise<void> closed;
  asio::post(impl_->io, [impl = impl_.get(), &closed] {
    impl->close_everything();
    closed.set_value();
  });
  closed.get_future().wait();
  impl_->work.reset();
  // Connections still reading finish with errors after their sockets were closed.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool LoopbackHost::emit(std::string_view event, std::string_view payload_json) {
  if (!impl_->running || !loopback::valid_event_name(event)) return false;
  auto frame = std::make_shared<const std::string>(loopback::event_frame(event, payload_json));
  asio::post(impl_->io, [impl = impl_.get(), frame] {
    for (const auto& stream : impl->streams) stream->send_event(frame);
  });
  return true;
}

bool LoopbackHost::show_window(std::string_view) { return false; }
bool LoopbackHost::focus_window(std::string_view) { return false; }

void LoopbackHost::close_window(std::string_view) {
  if (!impl_->running) return;
  asio::post(impl_->io, [impl = impl_.get()] {
    auto streams = std::move(impl->streams);
    impl->streams.clear();
    for (const auto& stream : streams) stream->close();
  });
}

}  // namespace tv::shell
