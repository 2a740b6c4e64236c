#pragma once
// The HTTP client over WinHTTP. One `Client` is one WinHTTP session: build one per
// call, so that calls share no connection. Every request:
//   - is sent once: no automatic retry;
//   - follows redirects only as the client's redirect policy says (none without
//     one), keeping its headers; each hop opens its own connection to the server;
//   - runs under the client's `Limits`: the connect limit until a connection stands
//     (TLS handshake included), the receive limit for each wait, and the total
//     limit from sending the first request until the body of the last one is read
//     (redirects included), enforced by closing the request handle whatever is
//     pending (or, for a synchronous body read, by a receive time-out that a
//     watchdog keeps within the time left); the system's own resolve, connect and
//     receive time-outs never reach past it either, so a request given up at its
//     limit lets go of its connection by then;
//   - tells, when it fails, whether a connection had been established.
// Proxy and trusted certificate authorities are the system's defaults.
//
// Two ways of reading, chosen per client (see `ReadMode`): the head is waited for
// the same way in both, under the limits above; they differ in how the body is read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/redirects.hpp"
#include "http/transfer.hpp"

namespace tv::http {

struct Session;
struct Exchange;
// Closes the request and frees the exchange once the system has let go of it.
struct ExchangeCloser {
  void operator()(Exchange* exchange) const noexcept;
};

// A response whose head has arrived; its body is read on demand. Closing it (the
// destructor) closes the request and its connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  [[nodiscard]] std::uint16_t status() const { return status_; }
  [[nodiscard]] const std::vector<Header>& headers() const { return headers_; }
  // The first value of a header, the name compared without regard to case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The Content-Length, when the response declares one (see `declared_length`).
  [[nodiscard]] std::optional<std::uint64_t> content_length() const { return content_length_; }
  // The URL that gave this response: the request's, or the last redirect target.
  [[nodiscard]] const std::string& url() const { return url_; }

  // Reads the next piece of the body into `buffer`: its length, or 0 at the end of
  // the body. A body that ends before its declared length is a failure. It waits
  // for data once, under the receive limit, and gives what has arrived: never more
  // than the buffer, and never data the server sends past its declared length.
  [[nodiscard]] std::expected<std::size_t, TransferFailure> read_some(std::span<char> buffer);

  // Reads the rest of the body into one buffer of at most `limit` bytes. A declared
  // length above the limit fails before anything is read; a body that grows past it
  // fails as soon as a piece would pass it.
  [[nodiscard]] std::expected<std::string, BodyFailure> read_body(std::size_t limit);

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Exchange, ExchangeCloser> exchange);
  [[nodiscard]] std::expected<std::size_t, TransferFailure> read_some_waiting(std::span<char> buffer);
  [[nodiscard]] std::expected<std::size_t, TransferFailure> end_of_body();

  std::unique_ptr<Exchange, ExchangeCloser> exchange_;
  std::uint16_t status_ = 0;
  std::vector<Header> headers_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
  std::string url_;
};

// How the body is read.
//   - asynchronous: each wait for body data is a step of the system's asynchronous
//     mode, watched by the calling thread (a small body: the model list);
//   - synchronous: the session is synchronous. Sending and waiting for the head run
//     on a helper thread that the calling thread watches under the limits, as in the
//     asynchronous mode; the body is then read on the calling thread, each read
//     waiting for the data that has arrived (under Wine one socket read, or more
//     where a TLS record or a chunk-size line comes in pieces)
//     under the system's own receive time-out, which is the receive limit; under a
//     total limit a watchdog thread lowers it to the time left twice a second and
//     to almost nothing at the deadline, so a wait that spans several socket reads
//     still ends by then. Reads hand no work to another thread, so a large body
//     moves at the rate of a plain synchronous read loop (downloads).
enum class ReadMode { asynchronous, synchronous };

class Client {
 public:
  // Opens the session. The error is the system's code.
  [[nodiscard]] static std::expected<Client, std::uint32_t> create(const Limits& limits, RedirectPolicy redirects = {},
                                                                   ReadMode reads = ReadMode::asynchronous);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends a GET request and waits for the response head of the last hop. Headers
  // that could start another header line are refused before anything is sent.
  [[nodiscard]] std::expected<Response, TransferFailure> get(const GetRequest& request);

 private:
  Client(std::shared_ptr<Session> session, const Limits& limits, RedirectPolicy redirects, ReadMode reads);
  // One hop; the total limit counts from `started`.
  [[nodiscard]] std::expected<Response, TransferFailure> send_once(const std::string& url, const std::wstring& headers,
                                                                   std::chrono::steady_clock::time_point started);

  std::shared_ptr<Session> session_;
  Limits limits_;
  RedirectPolicy redirects_;
  ReadMode reads_ = ReadMode::asynchronous;
};

}  // namespace tv::http
