#pragma once
// The rules of the loopback host (docs/shell-bridge.md), free of any network code:
// which requests it serves and which it refuses, the origins and the page URL of a
// run, the per-run key's form and comparison, and the event-stream framing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace tv::shell::loopback {

// The largest request body accepted (command arguments are a few short strings).
inline constexpr std::uint64_t max_body_bytes = 64 * 1024;
// The largest request header section accepted.
inline constexpr std::uint32_t max_header_bytes = 16 * 1024;
// The most connections open at once. The page needs about a dozen (a browser opens
// at most six to each of the two host names, plus the event stream); the rest of
// the room is for connections a page reload leaves behind. A connection that has
// not authenticated itself holds at most its header buffer, so a flood of them
// costs at most this many header buffers.
inline constexpr std::size_t max_connections = 256;
// How long a close beacon waits before it becomes the window's close request: a
// reloaded page sends the beacon too, and opens its event stream again within it.
inline constexpr std::chrono::milliseconds reload_grace{2000};
// Header of the key on command calls.
inline constexpr std::string_view key_header = "X-Velowyn-Key";

// What one run of the host is bound to: its port on 127.0.0.1 and its key.
struct Identity {
  std::uint16_t port = 0;
  std::string key;
};

[[nodiscard]] std::string app_origin(std::uint16_t port);  // http://velowyn.localhost:PORT
[[nodiscard]] std::string ipc_origin(std::uint16_t port);  // http://ipc.localhost:PORT
// http://velowyn.localhost:PORT/<page>#ipc-key=<key>
[[nodiscard]] std::string page_url(const Identity& identity, std::string_view page);

// 32 random bytes as URL-safe base64 without padding (43 characters).
[[nodiscard]] std::string encode_base64url(std::span<const unsigned char> bytes);
// Compares the whole of both texts in time that does not depend on where they differ.
[[nodiscard]] bool keys_equal(std::string_view expected, std::string_view given);

struct RequestFacts {
  std::string_view method;
  std::string_view target;  // origin-form: path with optional query
  std::string_view host;    // the Host header
  std::optional<std::string_view> origin;
  std::optional<std::string_view> key;  // the X-Velowyn-Key header
  std::uint64_t body_bytes = 0;          // as the Content-Length header declares it
};

enum class Route {
  refused,          // answer `status` with `reason`, nothing else happens
  asset,            // serve `target` from the asset table
  preflight,        // answer the browser's CORS preflight of a command call
  invoke,           // hand `command` with the body to the shell
  events,           // open the event stream
  close_requested,  // the page's window was closed
};

struct Decision {
  Route route = Route::refused;
  int status = 0;       // for refused
  std::string reason;   // for refused: plain text for people
  std::string command;  // for invoke: the name as sent (percent-decoded)
};

// Judged on the header section alone, before any of the body is read. Only a
// command call carries a body (up to `max_body_bytes`); any other request that
// declares one is refused (413).
[[nodiscard]] Decision classify_request(const RequestFacts& request, const Identity& identity);

// What a request's header section says of the body that follows it.
struct BodyFraming {
  bool transfer_encoding = false;  // a Transfer-Encoding header is present (chunked or another coding)
  std::optional<std::uint64_t> content_length;
};

// Checked as soon as the header section is read, before any byte of the body: a
// body over the limit is refused (413), and so is a body in any transfer coding
// (411): the page always sends its body with a length, and a chunked body would
// make the host read chunk lines and trailers of any size before its checks.
// None when the body may be read.
[[nodiscard]] std::optional<Decision> classify_framing(const BodyFraming& framing);

// Headers of every answer of the IPC origin, and of the preflight answer.
[[nodiscard]] HeaderList cors_headers(std::uint16_t port);
[[nodiscard]] HeaderList preflight_headers(std::uint16_t port);

// The URL of the calling page as the shell reports it: the Referer when it lies on
// the request's origin, otherwise the origin followed by "/".
[[nodiscard]] std::string calling_url(std::string_view origin, std::optional<std::string_view> referer);

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
[[nodiscard]] bool valid_event_name(std::string_view name);
// One event of the event stream: "event: <name>\ndata: <line>\n...\n".
[[nodiscard]] std::string event_frame(std::string_view name, std::string_view payload_json);

}  // namespace tv::shell::loopback
