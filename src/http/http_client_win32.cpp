// WinHTTP in asynchronous mode: the status callback only records what happened;
// the calling thread starts every step and waits for it under the limits, and closes
// the request handle itself when a limit runs out (the watchdog).
//
// A synchronous session (ReadMode::synchronous) keeps that shape for the head: the
// blocking calls that send the request and wait for the head (under Wine a
// synchronous send itself waits for the response) run on a helper thread, which
// records their end as the callback would, and the calling thread waits for it
// under the same limits: the connect limit until the request is written, then the
// receive limit from that moment. A helper still inside its call when the caller lets go closes the
// handles itself once the call has returned (under Wine a closed request is not
// woken from a socket wait), so a handle is never closed under a running call. The
// body is read on the calling thread: WinHTTP's receive time-out bounds each wait,
// and under a total limit a watchdog thread keeps that time-out within the time
// left (see BodyWatch).
//
// The system's own time-outs of every hop (resolve, connect, send, receive) never
// reach past the total limit: a head the caller has given up on, still resolving,
// connecting or in its TLS handshake, lets go of its thread and socket by then.
//
// The notifications tell a connection that stood from none. The connection counts
// once the request has been written to it (REQUEST_SENT): for https that is after
// the TLS handshake on every system, whereas CONNECTED_TO_SERVER follows the
// handshake under Wine but may come before it on Windows. A TLS failure code never
// counts as a connection either way.
//
// A step that fails at or after the total limit failed by the time limit, whatever
// its code: the system's own time-outs run out at the deadline too, and one that
// cuts off a TLS handshake or a connection reports a TLS or connection code.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "diagnostics/joined_threads.hpp"
#include "diagnostics/text_encoding.hpp"
#include "http/http_client.hpp"
#include "http/http_test_seam.hpp"
#include "http/transfer_rules.hpp"
#include "http/url.hpp"

namespace tv::http {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Session {
  HINTERNET handle = nullptr;
  explicit Session(HINTERNET h) : handle(h) {}
  ~Session() { WinHttpCloseHandle(handle); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// What the status callback (or a helper thread) writes. The request handle holds a
// share of it until WinHTTP's last notification, HANDLE_CLOSING, so the calling
// thread never waits for a closing request (under Wine a closed request may sit in
// a socket call until the system's own time-out).
struct Signals {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  Clock::time_point connected_at;  // when `connected` was first seen
  bool done = false;               // the pending step ended
  DWORD error = 0;    // its failure code; 0 when it succeeded
  DWORD bytes = 0;    // bytes available, or bytes of a completed read
  // Synchronous sessions: a helper thread is inside a call on the request; once the
  // caller has let go (`abandoned`), that helper closes these handles after its call.
  bool call_pending = false;
  bool abandoned = false;
  HINTERNET request = nullptr;
  HINTERNET connection = nullptr;
};
using SignalsRef = std::shared_ptr<Signals>;

// A synchronous body read under a total limit. One wait for data may make several
// socket reads (a TLS record or a chunk-size line arriving piece by piece), and the
// system gives each of them its whole receive time-out: a server that sends a byte
// now and then would hold a wait for ever under a time-out set once before it.
// So a watchdog thread sets the request's time-outs to the time left every
// `rearm_every`, and to the least there is (1 ms) at the deadline: a socket read
// is given at most the time left when it starts plus `rearm_every`, and one that
// starts after the deadline ends at once, which ends the wait. WinHttpSetTimeouts
// reaches a socket that is already receiving (under Wine the option alone does
// not) and may be called beside a running call. Closing the handle from the
// watchdog would not do: under Wine it does not wake the call, and the calling
// thread may be about to use the handle again, whose value a closed handle gives
// up to the next one opened. The calling thread's reads stay plain calls, with
// nothing added per read.
struct BodyWatch {
  static constexpr milliseconds rearm_every{500};
  std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;  // the request is being closed: the watchdog no longer touches it
  HINTERNET request = nullptr;
  int connect_ms = 0;
  std::optional<milliseconds> receive;
  Clock::time_point deadline;
};

// The calling thread's side of one request.
struct Exchange {
  std::shared_ptr<Session> session;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  SignalsRef signals = std::make_shared<Signals>();
  SignalsRef* callback_share = nullptr;  // the callback's context; HANDLE_CLOSING frees it
  bool request_open = false;
  bool callback_installed = false;
  bool synchronous = false;
  Limits limits;
  Clock::time_point started;      // the first hop's sending: the total limit counts from here
  Clock::time_point hop_started;  // this hop's sending: the connect limit counts from here
  std::optional<TransferFailure> ended;  // once failed, every later step fails the same way
  bool query_pending = false;            // a data query was started and not yet waited for
  // Synchronous body reads under a total limit: the system's connect time-out set
  // on the request, and the watchdog once the first read has started it.
  int system_connect_ms = 0;
  std::shared_ptr<BodyWatch> watch;
};

namespace {

// The header block in UTF-16, which WinHTTP writes out as UTF-8: header values are
// UTF-8 text and go out as their own bytes. None when a value is not UTF-8.
std::optional<std::wstring> header_block(const std::vector<Header>& headers) {
  std::wstring block;
  for (const Header& header : headers) {
    const auto value = diagnostics::utf8_to_utf16(header.value);
    if (!value) return std::nullopt;
    block += diagnostics::utf8_to_utf16(header.name).value_or(std::wstring()) + L": " + *value + L"\r\n";
  }
  return block;
}

int winhttp_ms(std::optional<milliseconds> limit) {
  if (!limit || limit->count() <= 0) return 0;
  return static_cast<int>(std::min<milliseconds::rep>(limit->count(), 0x7FFFFFFF));
}

// The shorter of a limit (none: no limit) and the time left before a deadline, at
// least 1 ms (0 would mean no limit to the system).
std::optional<milliseconds> within(std::optional<milliseconds> limit, std::optional<Clock::time_point> deadline) {
  if (limit && limit->count() <= 0) limit.reset();
  if (!deadline) return limit;
  const auto left = std::max(milliseconds(1), std::chrono::ceil<milliseconds>(*deadline - Clock::now()));
  return limit ? std::min(*limit, left) : left;
}

// Sets the request's receive (and send) time-out to the shorter of the receive
// limit and the time left. Called by the calling thread before the watchdog runs,
// then only with the watch's lock held, so never on a closed handle.
void arm_receive(BodyWatch& w) {
  const int ms = winhttp_ms(within(w.receive, w.deadline));
  WinHttpSetTimeouts(w.request, w.connect_ms, w.connect_ms, ms, ms);
}

void run_body_watch(const std::shared_ptr<BodyWatch>& watch) {
  BodyWatch& w = *watch;
  std::unique_lock lock(w.mutex);
  while (!w.stopped) {
    arm_receive(w);
    if (Clock::now() >= w.deadline) return;  // armed with the least: nothing to lower further
    w.stopping.wait_until(lock, std::min(Clock::now() + BodyWatch::rearm_every, w.deadline));
  }
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  auto* share = reinterpret_cast<SignalsRef*>(context);
  if (!share) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete share;
    return;
  }
  Signals* signals = share->get();
  {
    std::lock_guard lock(signals->mutex);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        if (!signals->connected) signals->connected_at = Clock::now();
        signals->connected = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        signals->done = true;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        signals->done = true;
        signals->bytes = *static_cast<DWORD*>(information);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        signals->done = true;
        signals->bytes = length;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        signals->done = true;
        signals->error = static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError;
        if (signals->error == 0) signals->error = ERROR_WINHTTP_INTERNAL_ERROR;
        break;
      default:
        return;
    }
    signals->changed.notify_all();
  }
}

enum class WaitEnd { done, connect_limit, receive_limit, total_limit };

// How a step is timed: sending (connect and total limits), waiting for the server
// (also the receive limit), copying data WinHTTP already holds (no limit), or
// sending and waiting for the head in one (the connect limit until the request is
// written, then the receive limit from then on).
enum class StepKind { send, receive, copy, head };

WaitEnd wait_for_step(Exchange& x, StepKind kind, std::optional<Clock::time_point> receive_deadline) {
  Signals& s = *x.signals;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.done) return WaitEnd::done;
    std::optional<Clock::time_point> deadline;
    WaitEnd which = WaitEnd::done;
    auto consider = [&](Clock::time_point candidate, WaitEnd reason) {
      if (!deadline || candidate < *deadline) {
        deadline = candidate;
        which = reason;
      }
    };
    if (kind != StepKind::copy) {
      if (!s.connected && x.limits.connect.count() > 0) consider(x.hop_started + x.limits.connect, WaitEnd::connect_limit);
      if (x.limits.total) consider(x.started + *x.limits.total, WaitEnd::total_limit);
    }
    if (receive_deadline) consider(*receive_deadline, WaitEnd::receive_limit);
    if (kind == StepKind::head && s.connected && x.limits.receive)
      consider(s.connected_at + *x.limits.receive, WaitEnd::receive_limit);
    if (!deadline) {
      s.changed.wait(lock);
    } else if (const auto code = test_seam::completion_at_the_total_limit(); code && which == WaitEnd::total_limit) {
      if (!s.changed.wait_until(lock, *deadline, [&] { return s.done; })) {
        s.done = true;
        s.error = *code;
      }
    } else if (s.changed.wait_until(lock, *deadline) == std::cv_status::timeout && !s.done &&
               Clock::now() >= *deadline) {
      if (which == WaitEnd::connect_limit && s.connected) continue;
      return which;
    }
  }
}

// Closing the request handle ends whatever is pending (the watchdog of the limits).
// A helper thread still inside a call is left to close it once the call returns.
void close_request(Exchange& x) {
  if (!x.request_open) return;
  x.request_open = false;
  if (x.watch) {
    std::lock_guard lock(x.watch->mutex);
    x.watch->stopped = true;
    x.watch->stopping.notify_all();
  }
  if (x.synchronous) {
    std::lock_guard lock(x.signals->mutex);
    if (x.signals->call_pending) {
      x.signals->abandoned = true;
      x.signals->connection = std::exchange(x.connection, nullptr);
      return;
    }
  }
  WinHttpCloseHandle(x.request);
  if (!x.callback_installed) delete std::exchange(x.callback_share, nullptr);
}

// The helper and watchdog threads; never joined at exit (see start_blocking).
diagnostics::JoinedThreads& helper_threads() {
  static diagnostics::JoinedThreads& helpers = *new diagnostics::JoinedThreads;
  return helpers;
}

// Runs blocking calls of a synchronous session on a helper thread; their end is
// recorded like an asynchronous completion and waited for by await_step. The
// threads are never joined at exit: one may sit in a socket wait until the
// system's own time-out when the process ends.
template <class Call>
bool start_blocking(Exchange& x, Call call) {
  diagnostics::JoinedThreads& helpers = helper_threads();
  SignalsRef signals = x.signals;
  {
    std::lock_guard lock(signals->mutex);
    signals->call_pending = true;
    signals->request = x.request;
  }
  const bool started = helpers.start([signals, session = x.session, call] {
    bool skip = false;
    {
      std::lock_guard lock(signals->mutex);
      skip = signals->abandoned;
    }
    DWORD code = ERROR_WINHTTP_OPERATION_CANCELLED;
    if (!skip && !call(signals->request, *signals)) {
      code = GetLastError();
      if (code == 0) code = ERROR_WINHTTP_INTERNAL_ERROR;
    } else if (!skip) {
      code = 0;
    }
    HINTERNET request = nullptr;
    HINTERNET connection = nullptr;
    {
      std::lock_guard lock(signals->mutex);
      signals->call_pending = false;
      signals->done = true;
      signals->error = code;
      if (signals->abandoned) {
        request = signals->request;
        connection = std::exchange(signals->connection, nullptr);
      }
      signals->changed.notify_all();
    }
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
  });
  if (!started) {
    std::lock_guard lock(signals->mutex);
    signals->call_pending = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return started;
}

bool is_connected(Exchange& x) {
  std::lock_guard lock(x.signals->mutex);
  return x.signals->connected;
}

bool past_total_limit(const Exchange& x) { return x.limits.total && Clock::now() >= x.started + *x.limits.total; }

// A step that failed with the system's code: one that comes at or after the total
// limit is the time limit, whatever the code (see the top of this file).
TransferFailure failure_of(Exchange& x, DWORD code) {
  return {is_connected(x) && !is_tls_failure(code), is_timeout_error(code) || past_total_limit(x), code};
}

// Waits for the step that was started last under the limits. A step that hands
// WinHTTP memory of the caller (a read) only ever copies data already received, so
// it never waits on the network and is never cut off while WinHTTP may still write.
std::expected<void, TransferFailure> await_step(Exchange& x, StepKind kind) {
  auto fail = [&](TransferFailure failure) -> std::expected<void, TransferFailure> {
    close_request(x);
    x.ended = failure;
    return std::unexpected(failure);
  };
  std::optional<Clock::time_point> receive_deadline;
  if (kind == StepKind::receive && x.limits.receive) receive_deadline = Clock::now() + *x.limits.receive;
  switch (wait_for_step(x, kind, receive_deadline)) {
    case WaitEnd::done: {
      DWORD error = 0;
      {
        std::lock_guard lock(x.signals->mutex);
        error = x.signals->error;
      }
      if (error != 0) return fail(failure_of(x, error));
      return {};
    }
    case WaitEnd::connect_limit:
      return fail({false, true, std::nullopt});
    case WaitEnd::receive_limit:
    case WaitEnd::total_limit:
      break;
  }
  return fail({is_connected(x), true, std::nullopt});
}

// Starts one asynchronous step; its completion is waited for by await_step.
template <class Start>
std::expected<void, TransferFailure> start_step(Exchange& x, StepKind kind, Start&& start) {
  if (x.ended) return std::unexpected(*x.ended);
  auto fail = [&](TransferFailure failure) -> std::expected<void, TransferFailure> {
    close_request(x);
    x.ended = failure;
    return std::unexpected(failure);
  };
  if (kind != StepKind::copy && past_total_limit(x)) return fail({is_connected(x), true, std::nullopt});
  {
    std::lock_guard lock(x.signals->mutex);
    x.signals->done = false;
    x.signals->error = 0;
    x.signals->bytes = 0;
  }
  if (!start()) return fail(failure_of(x, GetLastError()));
  return {};
}

template <class Start>
std::expected<void, TransferFailure> run_step(Exchange& x, StepKind kind, Start&& start) {
  if (auto started = start_step(x, kind, std::forward<Start>(start)); !started) return started;
  return await_step(x, kind);
}

std::string raw_response_head(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring head(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, head.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  head.resize(size / sizeof(wchar_t));
  return diagnostics::utf16_to_utf8_lossy(head);
}

}  // namespace

void ExchangeCloser::operator()(Exchange* x) const noexcept {
  if (!x) return;
  close_request(*x);
  if (x->connection) WinHttpCloseHandle(x->connection);
  delete x;
}

// ---- Response ----

Response::Response(std::unique_ptr<Exchange, ExchangeCloser> exchange) : exchange_(std::move(exchange)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(headers_, name); }

// The end of the body: one that comes before the declared length broke off.
std::expected<std::size_t, TransferFailure> Response::end_of_body() {
  Exchange& x = *exchange_;
  if (content_length_ && received_ < *content_length_) {
    x.ended = TransferFailure{true, false, std::nullopt};
    close_request(x);
    return std::unexpected(*x.ended);
  }
  return 0;
}

std::expected<std::size_t, TransferFailure> Response::read_some(std::span<char> buffer) {
  Exchange& x = *exchange_;
  if (buffer.empty()) return std::unexpected(TransferFailure{true, false, ERROR_INVALID_PARAMETER});
  if (x.ended) return std::unexpected(*x.ended);
  if (x.synchronous) return read_some_waiting(buffer);
  auto step_result = [&] {
    std::lock_guard lock(x.signals->mutex);
    return std::pair{x.signals->done, x.signals->bytes};
  };
  // Wait for data under the limits without handing WinHTTP any memory: the query
  // left running by the previous call, or a new one.
  const bool pending = std::exchange(x.query_pending, false);
  auto waited = pending ? await_step(x, StepKind::receive)
                        : run_step(x, StepKind::receive, [&] { return WinHttpQueryDataAvailable(x.request, nullptr); });
  if (!waited) return std::unexpected(waited.error());
  DWORD available = step_result().second;
  if (available == 0) return end_of_body();
  // Copy what has arrived, and go on while more is ready at once: a query that
  // WinHTTP answers before it returns found data already received; one it leaves
  // running is waited for by the next call.
  std::size_t filled = 0;
  for (;;) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>({buffer.size() - filled, available, 1u << 30}));
    auto copied =
        run_step(x, StepKind::copy, [&] { return WinHttpReadData(x.request, buffer.data() + filled, want, nullptr); });
    if (!copied) return std::unexpected(copied.error());
    const DWORD got = step_result().second;
    if (got == 0) break;
    filled += got;
    received_ += got;
    if (filled == buffer.size()) break;
    auto queried = start_step(x, StepKind::receive, [&] { return WinHttpQueryDataAvailable(x.request, nullptr); });
    if (!queried) return std::unexpected(queried.error());
    const auto [done, more] = step_result();
    if (!done || more == 0) {
      // Not answered yet, failed, or the end of the body: the next call finds out.
      x.query_pending = true;
      break;
    }
    available = more;
  }
  if (filled == 0) return end_of_body();
  return filled;
}

// Starts the watchdog of a synchronous body read under a total limit (see
// BodyWatch), arming the time-outs for the first wait before it runs.
bool start_body_watch(Exchange& x) {
  auto watch = std::make_shared<BodyWatch>();
  watch->request = x.request;
  watch->connect_ms = x.system_connect_ms;
  watch->receive = x.limits.receive;
  watch->deadline = x.started + *x.limits.total;
  arm_receive(*watch);
  if (!helper_threads().start([watch] { run_body_watch(watch); })) return false;
  x.watch = std::move(watch);
  return true;
}

// A synchronous session's read: the query waits until data has arrived (under
// Wine one socket read, which fills WinHTTP's own buffer; on Windows whatever has
// come), bounded by the receive time-out set on the request; the read then copies
// only what the query found, so it never waits for the rest of the buffer.
std::expected<std::size_t, TransferFailure> Response::read_some_waiting(std::span<char> buffer) {
  Exchange& x = *exchange_;
  auto fail = [&](TransferFailure failure) -> std::expected<std::size_t, TransferFailure> {
    close_request(x);
    x.ended = failure;
    return std::unexpected(failure);
  };
  // Past the deadline the watchdog's time-out ended the wait, whatever the code.
  auto failed_call = [&](DWORD code) {
    return fail(failure_of(x, test_seam::completion_at_the_total_limit().value_or(code)));
  };
  if (x.limits.total) {
    if (past_total_limit(x)) return fail({true, true, std::nullopt});
    if (!x.watch && !start_body_watch(x)) return fail(failure_of(x, ERROR_NOT_ENOUGH_MEMORY));
  }
  DWORD available = 0;
  if (!WinHttpQueryDataAvailable(x.request, &available)) return failed_call(GetLastError());
  if (available == 0) return end_of_body();
  const auto want = static_cast<DWORD>(std::min<std::size_t>({buffer.size(), available, 1u << 30}));
  DWORD got = 0;
  if (!WinHttpReadData(x.request, buffer.data(), want, &got)) return failed_call(GetLastError());
  if (got == 0) return end_of_body();
  received_ += got;
  return got;
}

std::expected<std::string, BodyFailure> Response::read_body(std::size_t limit) {
  using Kind = BodyFailure::Kind;
  if (content_length_ && *content_length_ > limit) return std::unexpected(BodyFailure{Kind::oversized, {true, false, {}}});
  constexpr std::size_t piece = 256 * 1024;
  std::string body;
  // One buffer for the whole body, sized once: the declared length, else the limit,
  // plus the one byte that shows a body longer than allowed.
  const std::size_t expected = content_length_ ? static_cast<std::size_t>(*content_length_) : limit;
  body.reserve(expected < body.max_size() ? expected + 1 : expected);
  for (;;) {
    const std::size_t held = body.size();
    const std::size_t room = limit - held < piece ? limit - held + 1 : piece;
    std::expected<std::size_t, TransferFailure> got;
    body.resize_and_overwrite(held + room, [&](char* data, std::size_t) {
      got = read_some(std::span<char>(data + held, room));
      return held + (got ? *got : 0);
    });
    if (!got) return std::unexpected(BodyFailure{Kind::broken, got.error()});
    if (*got == 0) return body;
    if (body.size() > limit) return std::unexpected(BodyFailure{Kind::oversized, {true, false, {}}});
  }
}

// ---- Client ----

Client::Client(std::shared_ptr<Session> session, const Limits& limits, RedirectPolicy redirects, ReadMode reads)
    : session_(std::move(session)), limits_(limits), redirects_(std::move(redirects)), reads_(reads) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::uint32_t> Client::create(const Limits& limits, RedirectPolicy redirects, ReadMode reads) {
  // No user agent; the system's proxy settings.
  HINTERNET handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, reads == ReadMode::asynchronous ? WINHTTP_FLAG_ASYNC : 0);
  if (!handle) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  return Client(std::make_shared<Session>(handle), limits, std::move(redirects), reads);
}

std::expected<Response, TransferFailure> Client::get(const GetRequest& request) {
  auto refused = [](DWORD code) { return std::unexpected(TransferFailure{false, false, code}); };
  for (const Header& header : request.headers)
    if (!valid_header(header)) return refused(ERROR_INVALID_PARAMETER);
  const auto headers = header_block(request.headers);
  if (!headers) return refused(ERROR_INVALID_PARAMETER);

  // Redirects are WinHTTP's never (see send_once): each hop is a request of its own,
  // so that the policy sees every target before anything is sent to it.
  const auto started = Clock::now();
  std::vector<std::string> previous{request.url};
  std::string url = request.url;
  for (;;) {
    auto response = send_once(url, *headers, started);
    if (!response || !redirects_ || !is_redirect_status(response->status())) return response;
    const auto location = response->header("Location");
    const auto current = parse_url(url);
    const auto next = location && current ? resolve_url(*current, *location) : std::nullopt;
    if (!next) return response;  // nowhere to go: the 3xx is the answer
    switch (redirects_(RedirectAttempt{*next, previous})) {
      case RedirectAction::stop:
        return response;
      case RedirectAction::refuse: {
        TransferFailure failure{true, false, std::nullopt};
        failure.redirect_refused = true;
        return std::unexpected(failure);
      }
      case RedirectAction::follow:
        break;
    }
    url = next->text();
    previous.push_back(url);
  }
}

std::expected<Response, TransferFailure> Client::send_once(const std::string& target, const std::wstring& headers,
                                                           Clock::time_point started) {
  auto refused = [](DWORD code) { return std::unexpected(TransferFailure{false, false, code}); };
  const std::wstring url = diagnostics::utf8_to_utf16(target).value_or(std::wstring());
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return refused(ERROR_WINHTTP_INVALID_URL);
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)
    return refused(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  // The fragment stays on this side.
  if (const auto hash = path.find(L'#'); hash != std::wstring::npos) path.resize(hash);
  std::unique_ptr<Exchange, ExchangeCloser> owner(new Exchange);
  Exchange& x = *owner;
  x.session = session_;
  x.limits = limits_;
  x.synchronous = reads_ == ReadMode::synchronous;
  x.connection = WinHttpConnect(session_->handle, host.c_str(), parts.nPort, 0);
  if (!x.connection) return refused(GetLastError());
  x.request = WinHttpOpenRequest(x.connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!x.request) return refused(GetLastError());
  x.request_open = true;

  x.callback_share = new SignalsRef(x.signals);
  auto context = reinterpret_cast<DWORD_PTR>(x.callback_share);
  if (!WinHttpSetOption(x.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return refused(GetLastError());
  // A synchronous session's completions are recorded by its helper threads; the
  // callback is told only of the written request and of the handle's end, not of
  // every socket read of the body.
  const DWORD notifications = x.synchronous ? WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_HANDLES
                                            : WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS;
  if (WinHttpSetStatusCallback(x.request, on_status, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return refused(GetLastError());
  x.callback_installed = true;

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(x.request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !WinHttpSetOption(x.request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
    return refused(GetLastError());
  // The system's own limits as a second line behind ours; the wait for a response
  // must be set on every request (Wine's default is to wait for ever). None reaches
  // past the total limit: a head the caller gives up on at the deadline (its
  // helper thread or the system's own asynchronous work still resolving,
  // connecting or in the TLS handshake) ends by then too, even where the client
  // sets no connect limit.
  std::optional<Clock::time_point> deadline;
  if (limits_.total) deadline = started + *limits_.total;
  const int connect_ms = winhttp_ms(within(limits_.connect, deadline));
  const int receive_ms = winhttp_ms(within(limits_.receive, deadline));
  DWORD response_ms = static_cast<DWORD>(receive_ms);
  if (!WinHttpSetTimeouts(x.request, connect_ms, connect_ms, receive_ms, receive_ms) ||
      !WinHttpSetOption(x.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms))
    return refused(GetLastError());
  x.system_connect_ms = connect_ms;

  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(x.request, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_ADDREQ_FLAG_ADD))
    return refused(GetLastError());

  x.started = started;
  x.hop_started = Clock::now();
  auto send = [&] {
    return WinHttpSendRequest(x.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context);
  };
  if (x.synchronous) {
    auto head = run_step(x, StepKind::head, [&] {
      return start_blocking(x, [context](HINTERNET request, Signals& signals) {
        if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
          return FALSE;
        {
          // Written: the connection stood (the callback says so too, where the
          // system sends that notification in this mode).
          std::lock_guard lock(signals.mutex);
          if (!signals.connected) signals.connected_at = Clock::now();
          signals.connected = true;
          signals.changed.notify_all();
        }
        return WinHttpReceiveResponse(request, nullptr);
      });
    });
    if (!head) return std::unexpected(head.error());
  } else {
    auto sent = run_step(x, StepKind::send, send);
    if (!sent) return std::unexpected(sent.error());
    auto received = run_step(x, StepKind::receive, [&] { return WinHttpReceiveResponse(x.request, nullptr); });
    if (!received) return std::unexpected(received.error());
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(x.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(TransferFailure{true, false, GetLastError()});
  Response response(std::move(owner));
  response.status_ = static_cast<std::uint16_t>(status);
  response.headers_ = parse_response_headers(raw_response_head(response.exchange_->request));
  response.content_length_ = declared_length(response.headers_);
  response.url_ = target;
  return response;
}

}  // namespace tv::http
