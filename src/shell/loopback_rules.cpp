/*
 * Decides from a request's header facts alone whether it is refused or which route it takes, and
 * builds the URLs, headers and event text that go with those answers. Nothing here performs I/O or
 * keeps state between calls: port and key come in through Identity or as arguments.
 * classify_request wraps classify_headers with the body-size rules, while classify_framing is a
 * separate check on how the body is delimited. A refusal carries a status and a reason, and only
 * an invoke decision carries a command. event_frame does not check its name, so valid_event_name
 * has to pass first.
 */
#include "shell/loopback_rules.hpp"

#include "diagnostics/base64.hpp"
#include "shell/origins.hpp"

namespace tv::shell::loopback {
namespace {

// Folds ASCII letters only, so the result does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path segment or query value; none for a broken escape.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4" has
    // size 2 and is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this gives 2 * 16 + 15 = 47, the character '/'. Output is not scanned again, so
    // "%2541" becomes "%41", and '+' stays a plus.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// The value of `name` in the query of `target`; none when absent or broken.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const auto equals = pair.find('=');
    // The first pair with this name decides, even when its escape is broken; later duplicates are
    // not consulted.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return percent_decode(pair.substr(equals + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Decision refuse(int status, std::string reason) { return {Route::refused, status, std::move(reason), {}}; }

Decision route(Route to) { return {to, 0, {}, {}}; }

}  // namespace

std::string app_origin(std::uint16_t port) { return "http://" + std::string(app_host) + ":" + std::to_string(port); }
std::string ipc_origin(std::uint16_t port) { return "http://" + std::string(ipc_host) + ":" + std::to_string(port); }

// The key sits in the fragment, which browsers keep to themselves and do not send in the request
// for the page.
std::string page_url(const Identity& identity, std::string_view page) {
  return app_origin(identity.port) + "/" + std::string(page) + "#ipc-key=" + identity.key;
}

std::string encode_base64url(std::span<const unsigned char> bytes) { return diagnostics::base64url_encode(std::as_bytes(bytes)); }

bool keys_equal(std::string_view expected, std::string_view given) {
  // The length of the key is no secret; its bytes are compared without an early exit.
  if (expected.empty() || expected.size() != given.size()) return false;
  // Collects the differing bits of all positions; one mismatch anywhere leaves it nonzero.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

namespace {

// Where a request goes by its host, path, method, origin and key.
Decision classify_headers(const RequestFacts& request, const Identity& identity) {
  const std::string port = ":" + std::to_string(identity.port);
  const bool to_app = equals_ignoring_case(request.host, std::string(app_host) + port);
  const bool to_ipc = equals_ignoring_case(request.host, std::string(ipc_host) + port);
  // The port is part of the match, so a Host header without it, or with another port, is refused
  // before path or method is looked at.
  if (!to_app && !to_ipc) return refuse(403, "unknown host");
  if (request.target.empty() || request.target.front() != '/') return refuse(404, "not found");

  const std::string expected_origin = app_origin(identity.port);
  const bool from_app = request.origin && equals_ignoring_case(*request.origin, expected_origin);
  // Without a '?' find returns npos and substr yields the whole target.
  const std::string_view path = request.target.substr(0, request.target.find('?'));

  if (to_app) {
    if (request.method != "GET" && request.method != "HEAD") return refuse(405, "method not allowed");
    // Navigations carry no Origin; a foreign one is refused.
    if (request.origin && !from_app) return refuse(403, "foreign origin");
    return route(Route::asset);
  }

  constexpr std::string_view invoke_prefix = "/invoke/";
  if (path.starts_with(invoke_prefix)) {
    // Decoded after the prefix match, so "/invoke/a%2Fb" names the command "a/b".
    auto command = percent_decode(path.substr(invoke_prefix.size()));
    if (!command || command->empty()) return refuse(404, "not found");
    // Handled before the POST and key checks, because a browser's preflight only names the custom
    // header it wants to send and does not carry the key.
    if (request.method == "OPTIONS") {
      if (!from_app) return refuse(403, "foreign origin");
      return route(Route::preflight);
    }
    if (request.method != "POST") return refuse(405, "method not allowed");
    if (!from_app) return refuse(403, "foreign origin");
    if (!request.key || !keys_equal(identity.key, *request.key)) return refuse(403, "key required");
    Decision decision = route(Route::invoke);
    decision.command = std::move(*command);
    return decision;
  }
  // Here the key comes from the query, since neither EventSource nor sendBeacon lets a page set a
  // custom request header.
  if (path == "/events" || path == "/window/close-requested") {
    const bool events = path == "/events";
    if (request.method != (events ? "GET" : "POST")) return refuse(405, "method not allowed");
    if (!from_app) return refuse(403, "foreign origin");
    const auto key = query_value(request.target, "key");
    if (!key || !keys_equal(identity.key, *key)) return refuse(403, "key required");
    return route(events ? Route::events : Route::close_requested);
  }
  return refuse(404, "not found");
}

}  // namespace

// The size limit comes first, so an oversized body gets 413 whatever its host or path. A smaller
// body on a request that classify_headers refuses keeps that refusal's own status, such as 403.
Decision classify_request(const RequestFacts& request, const Identity& identity) {
  if (request.body_bytes > max_body_bytes) return refuse(413, "request body too large");
  Decision decision = classify_headers(request, identity);
  if (decision.route != Route::refused && decision.route != Route::invoke && request.body_bytes > 0)
    return refuse(413, "request body too large");
  return decision;
}

// Transfer-Encoding is tested first, so a request that also declares a length still gets 411. With
// neither header the result is none.
std::optional<Decision> classify_framing(const BodyFraming& framing) {
  if (framing.transfer_encoding) return refuse(411, "length required");
  if (framing.content_length && *framing.content_length > max_body_bytes) return refuse(413, "request body too large");
  return std::nullopt;
}

HeaderList cors_headers(std::uint16_t port) {
  return {{"Access-Control-Allow-Origin", app_origin(port)}, {"Vary", "Origin"}};
}

// The key header must be listed here or the browser will not send the actual POST. The browser may
// reuse this answer for 600 seconds.
HeaderList preflight_headers(std::uint16_t port) {
  HeaderList headers = cors_headers(port);
  headers.emplace_back("Access-Control-Allow-Methods", "POST");
  headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, " + std::string(key_header));
  headers.emplace_back("Access-Control-Max-Age", "600");
  return headers;
}

// The trailing slash keeps a longer port from matching: an origin ending in ":80" is not a prefix
// of a referer on ":8080".
std::string calling_url(std::string_view origin, std::optional<std::string_view> referer) {
  const std::string prefix = std::string(origin) + "/";
  if (referer && referer->starts_with(prefix)) return std::string(*referer);
  return prefix;
}

// Excluding line breaks matters most, since one inside a name would end the "event:" line early
// and start a field of its own.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string event_frame(std::string_view name, std::string_view payload_json) {
  std::string frame = "event: " + std::string(name) + "\n";
  // Each line of the payload is a data line; the browser joins them with "\n".
  std::size_t start = 0;
  // Runs at least once, so an empty payload still yields one empty data line; browsers drop an
  // event that has none.
  for (;;) {
    const auto end = payload_json.find_first_of("\r\n", start);
    frame += "data: ";
    frame += payload_json.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    frame += "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
    // Treats CR LF as one break: "a\r\nb" gives data lines "a" and "b", with no empty line between
    // them.
    if (payload_json[end] == '\r' && start < payload_json.size() && payload_json[start] == '\n') ++start;
  }
  // The blank line ends the event; until it arrives the browser does not dispatch it.
  frame += "\n";
  return frame;
}

}  // namespace tv::shell::loopback
