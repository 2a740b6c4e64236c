// The loopback host's network side (Boost.Beast over Boost.Asio), on one thread of
// its own. Everything that touches a connection runs on that thread; other
// threads only post work to it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "shell/loopback_host.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "shell/csp.hpp"
#include "shell/loopback_rules.hpp"

namespace tv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto request_timeout = std::chrono::seconds(60);

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

template <class Request>
std::optional<std::string_view> header(const Request& request, beast::string_view name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return view(found->value());
}

}  // namespace

class Session;

struct LoopbackHost::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  std::thread thread;

  loopback::Identity identity;
  std::string policy;  // the configured policy with the IPC origin pinned to the port
  std::string app_origin;
  std::string window_label;
  std::string page;
  const ApplicationContext* context = nullptr;
  HostSink* sink = nullptr;
  std::atomic<bool> running{false};

  // Touched on the network thread only.
  std::vector<std::weak_ptr<Session>> sessions;
  std::set<std::shared_ptr<Session>> streams;
  std::map<std::uint64_t, std::shared_ptr<Session>> waiting;
  std::uint64_t next_call = 0;
  // A close beacon waits here for the reload grace: a page that opens its event
  // stream again in the meantime was reloaded, not closed.
  std::shared_ptr<asio::steady_timer> pending_close;
  // Lets responders on other threads hold the host weakly.
  std::weak_ptr<Impl> self;

  void accept();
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
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // A frame of the event stream; written in order, one write at a time.
  void send_event(std::shared_ptr<const std::string> frame) {
    outgoing_.push_back(std::move(frame));
    if (outgoing_.size() == 1) write_next_event();
  }

  void write_answer(const CallAnswer& answer) {
    auto response = make_response(answer.ok ? http::status::ok : http::status::bad_request);
    add_headers(*response, loopback::cors_headers(host_.identity.port));
    response->set(http::field::content_type, "application/json");
    response->body() = answer.json;
    send(response);
  }

 private:
  using Response = http::response<http::string_body>;

  // The header section first: its framing is checked before any of the body is read.
  void read_request() {
    parser_.emplace();
    parser_->body_limit(loopback::max_body_bytes);
    parser_->header_limit(loopback::max_header_bytes);
    stream_.expires_after(request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(beast::error_code error) {
    if (error == http::error::body_limit) {
      keep_alive_ = false;
      refuse(413, "request body too large");
      return;
    }
    if (error) {
      close();
      return;
    }
    const auto& request = parser_->get();
    version_ = request.version();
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
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_request(error); });
  }

  void on_request(beast::error_code error) {
    if (error == http::error::body_limit) {
      keep_alive_ = false;
      refuse(413, "request body too large");
      return;
    }
    if (error) {
      close();
      return;
    }
    stream_.expires_never();
    auto& request = parser_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    method_ = std::string(view(request.method_string()));

    const loopback::RequestFacts facts{
        method_,
        view(request.target()),
        header(request, "Host").value_or(""),
        header(request, "Origin"),
        header(request, loopback::key_header.data()),
        request.body().size(),
    };
    const auto decision = loopback::classify_request(facts, host_.identity);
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
        invoke(decision.command, request.body(), *facts.origin, header(request, "Referer"));
        return;
      case loopback::Route::events:
        open_event_stream();
        return;
      case loopback::Route::close_requested: {
        auto response = make_response(http::status::no_content);
        add_headers(*response, loopback::cors_headers(host_.identity.port));
        send(response);
        host_.close_after_grace();
        return;
      }
    }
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

  void invoke(const std::string& command, const std::string& body, std::string_view origin,
              std::optional<std::string_view> referer) {
    const auto arguments = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!arguments.is_object() || !host_.sink) {
      write_answer({false, nlohmann::json("invalid args for command " + command + ": expected a JSON object")
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
      return;
    }
    const std::uint64_t call = host_.next_call++;
    host_.waiting.emplace(call, shared_from_this());
    std::weak_ptr<LoopbackHost::Impl> weak_host = owner();
    CallResponder responder = [weak_host, call](CallAnswer answer) {
      const auto host = weak_host.lock();
      if (!host) return;
      asio::post(host->io, [raw = host.get(), call, answer = std::move(answer)]() mutable {
        raw->answer(call, std::move(answer));
      });
    };
    host_.sink->deliver_call(PendingCall(command, body, host_.window_label,
                                         loopback::calling_url(origin, referer), std::move(responder)));
  }

  void open_event_stream() {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    for (const auto& [name, value] : loopback::cors_headers(host_.identity.port)) response->set(name, value);
    response->set(http::field::content_type, "text/event-stream");
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(false);
    host_.cancel_pending_close();
    host_.streams.insert(shared_from_this());
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      if (error) {
        self->end_stream();
        return;
      }
      self->watch_stream();
      self->header_written_ = true;
      if (!self->outgoing_.empty()) self->write_next_event();
    });
  }

  // The browser sends nothing on an event stream; a read ends when it goes away.
  void watch_stream() {
    stream_.socket().async_read_some(asio::buffer(probe_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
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
    if (!prepared) response->prepare_payload();
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      if (error) {
        self->close();
      } else if (!response->keep_alive()) {
        self->close_after_peer();
      } else {
        self->read_request();
      }
    });
  }

  // Ends the connection without discarding the answer: stop sending, then read
  // and drop what the peer still sends (a refused body) until it closes, for a
  // bounded time and amount, so that the peer reads the answer rather than a reset.
  void close_after_peer() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(5));
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](beast::error_code error, std::size_t read) {
      self->drained_ += read;
      if (error || self->drained_ > 4 * loopback::max_body_bytes) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  LoopbackHost::Impl& host_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{loopback::max_buffered_bytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<std::shared_ptr<const std::string>> outgoing_;
  std::array<char, 4096> probe_{};
  std::size_t drained_ = 0;
  std::string method_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool to_ipc_ = false;
  bool header_written_ = false;
};

std::shared_ptr<LoopbackHost::Impl> Session::owner() { return host_.self.lock(); }

void LoopbackHost::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) return;  // closed by stop
    auto session = std::make_shared<Session>(*this, std::move(socket));
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    sessions.push_back(session);
    session->start();
    accept();
  });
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
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->close();
  }
  sessions.clear();
  streams.clear();
  waiting.clear();
  sink = nullptr;
}

LoopbackHost::LoopbackHost(std::string key) : impl_(std::make_shared<Impl>()) {
  impl_->identity.key = std::move(key);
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

  impl_->accept();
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
