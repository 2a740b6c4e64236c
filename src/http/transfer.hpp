#pragma once
// What one HTTP exchange is given and how it can fail, without any Windows type:
// the time limits, the request headers and the failure facts the callers classify.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::http {

struct Limits {
  // From sending until a connection stands: name resolution, TCP connect and, for
  // https, the TLS handshake. Zero means no limit.
  std::chrono::milliseconds connect{0};
  // Each wait for the response head and for every piece of the body.
  std::optional<std::chrono::milliseconds> receive;
  // From sending until the whole body has been read; when it runs out the request
  // handle is closed, whatever is pending.
  std::optional<std::chrono::milliseconds> total;
};

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

struct GetRequest {
  std::string url;              // absolute http:// or https:// URL
  std::vector<Header> headers;  // sent as given; the layer adds none of its own
};

// Why a request got no response, or why its body stopped.
struct TransferFailure {
  // A connection to the server stood (TCP and, for https, the TLS handshake; the
  // request was written to it) before the failure. False for refused, unresolvable,
  // TLS failures and the connect limit.
  bool connected = false;
  // A time limit ran out: one of ours, or the system's own time-out.
  bool timed_out = false;
  // The WinHTTP or Windows error code, when the system reported one.
  std::optional<std::uint32_t> os_error;
  // The client's redirect policy refused a redirect (see redirects.hpp).
  bool redirect_refused = false;
};

struct BodyFailure {
  enum class Kind {
    oversized,  // declared or received length above the caller's bound
    broken,     // reading failed, ran out of time or ended before the declared length
  };
  Kind kind = Kind::broken;
  TransferFailure transfer;
};

}  // namespace tv::http
