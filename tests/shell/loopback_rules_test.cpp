// The loopback host's rules without a network: key form and comparison, origins,
// the page URL, the calling URL and the event-stream framing.
#include <gtest/gtest.h>

#include <array>

#include "shell/loopback_rules.hpp"

namespace {

namespace loopback = tv::shell::loopback;

// The fixture forces both digits that set the URL-safe alphabet apart from plain base64. 32 bytes
// are 256 bits: 42 digits carry 252 of them and a 43rd carries the last four, so an unpadded key
// is 43 characters long.
TEST(LoopbackKey, IsUrlSafeBase64WithoutPaddingAndComparedWhole) {
  std::array<unsigned char, 32> bytes{};
  // The largest value is 31 * 8 + 3 = 251, so the cast never truncates. The third byte stays 0x13
  // after the two overrides below, which the expected prefix relies on.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 8 + 3);
  bytes[0] = 0xfb;
  bytes[1] = 0xff;
  const std::string key = loopback::encode_base64url(bytes);
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(key.substr(0, 4), "-_8T");  // 0xfb 0xff 0x13: both URL-safe digits
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  const unsigned char two[] = {'h', 'i'};
  // A remainder of two bytes gives three digits: 0x68 0x69 splits into 26, 6 and 36 (the last four
  // bits padded with two zeros), that is a, G and k, with no trailing "=".
  EXPECT_EQ(loopback::encode_base64url(two), "aGk");

  EXPECT_TRUE(loopback::keys_equal(key, key));
  // A matching prefix is not enough in either direction: 42 characters of the key fail, and so
  // does the whole key with one more character.
  EXPECT_FALSE(loopback::keys_equal(key, key.substr(0, 42)));
  EXPECT_FALSE(loopback::keys_equal(key, key + "A"));
  // The key starts with "-", so putting "A" there changes only the first character and leaves the
  // length equal.
  EXPECT_FALSE(loopback::keys_equal(key, "A" + key.substr(1)));
  // Identical but empty strings must still compare unequal, so a missing key can never match an
  // empty one.
  EXPECT_FALSE(loopback::keys_equal("", ""));
}

// The key travels in the URL fragment, which browsers do not send in requests, and it must not
// turn up in a preflight header either.
TEST(LoopbackOrigins, NameTheRunsPortAndTheKeyOnlyInThePageUrl) {
  const loopback::Identity identity{51234, "k"};
  EXPECT_EQ(loopback::app_origin(51234), "http://velowyn.localhost:51234");
  EXPECT_EQ(loopback::ipc_origin(51234), "http://ipc.localhost:51234");
  EXPECT_EQ(loopback::page_url(identity, "companion.html"), "http://velowyn.localhost:51234/companion.html#ipc-key=k");
  for (const auto& [name, value] : loopback::preflight_headers(51234)) EXPECT_EQ(value.find("#ipc-key"), std::string::npos);

  const std::string origin = "http://velowyn.localhost:51234";
  // A reported URL is believed only when it belongs to the page's origin; otherwise, or when there
  // is none, the result falls back to the origin's root.
  EXPECT_EQ(loopback::calling_url(origin, origin + "/companion.html"), origin + "/companion.html");
  EXPECT_EQ(loopback::calling_url(origin, std::nullopt), origin + "/");
  // The origin is a textual prefix of this URL, so a bare prefix test would accept it. What
  // follows the port has to be checked as well.
  EXPECT_EQ(loopback::calling_url(origin, "http://velowyn.localhost:51234.evil/x"), origin + "/");
  EXPECT_EQ(loopback::calling_url(origin, "http://dev.localhost:3049/companion.html"), origin + "/");
}

// A blank line ends an event in the stream, and a line break inside a payload would end its data
// field early. Each payload line therefore needs its own "data: " prefix.
TEST(LoopbackEvents, FramesEachPayloadLineAndChecksNames) {
  EXPECT_EQ(loopback::event_frame("companion-progress", R"({"message":"m","phase":"inspect"})"),
            "event: companion-progress\ndata: {\"message\":\"m\",\"phase\":\"inspect\"}\n\n");
  // Both "\n" and "\r\n" count as one line break, and the "\r" is dropped: the payload's three
  // lines become three data lines.
  EXPECT_EQ(loopback::event_frame("e", "{\n\"a\":1\r\n}"), "event: e\ndata: {\ndata: \"a\":1\ndata: }\n\n");
  for (const char* name : {"companion-progress", "a/b:c_d", "X1"}) EXPECT_TRUE(loopback::valid_event_name(name)) << name;
  // A name is written straight into the "event: " line, so a line break in it would start another
  // field. Empty names, spaces, dots and non-ASCII letters are refused too.
  for (const char* name : {"", "a b", "a\nb", "ä", "a.b"}) EXPECT_FALSE(loopback::valid_event_name(name)) << name;
}

TEST(LoopbackRequests, RouteOnlyWellAddressedRequestsOnTheirHeaders) {
  const loopback::Identity identity{4000, "KEY"};
  const std::string app = "http://velowyn.localhost:4000";
  struct Case {
    // The rows fill this in the order method, target, host, origin, key sent apart from the URL,
    // and declared body length.
    loopback::RequestFacts request;
    loopback::Route route;
    // Stays 0 for every routed request; only refused ones carry an HTTP status.
    int status;
    // The percent-decoded rest of the path after "/invoke/", so "a%2Fb%20" is expected as "a/b "
    // with its slash and trailing space. It is empty for all other routes.
    std::string command;
  };
  using R = loopback::Route;
  // The rows also pin which check wins. A wrong host or a missing key gives 403 even with a body
  // declared, while an oversized call with a good key gives 413. The host needs its exact port but
  // ignores letter case. Invoke calls send the key separately, whereas events and close requests
  // carry it in the query, where the parameter name must match whole: "keys=KEY" is refused.
  const Case cases[] = {
      {{"GET", "/companion.html", "velowyn.localhost:4000", std::nullopt, std::nullopt, 0}, R::asset, 0, ""},
      {{"GET", "/companion.html", "VELOWYN.localhost:4000", app, std::nullopt, 0}, R::asset, 0, ""},
      {{"HEAD", "/x", "velowyn.localhost:4000", std::nullopt, std::nullopt, 0}, R::asset, 0, ""},
      {{"POST", "/invoke/companion_inspect", "ipc.localhost:4000", app, "KEY", 2}, R::invoke, 0, "companion_inspect"},
      {{"POST", "/invoke/a%2Fb%20", "ipc.localhost:4000", app, "KEY", 2}, R::invoke, 0, "a/b "},
      {{"OPTIONS", "/invoke/x", "ipc.localhost:4000", app, std::nullopt, 0}, R::preflight, 0, ""},
      {{"GET", "/events?x=1&key=KEY", "ipc.localhost:4000", app, std::nullopt, 0}, R::events, 0, ""},
      {{"POST", "/window/close-requested?key=KEY", "ipc.localhost:4000", app, std::nullopt, 0}, R::close_requested, 0, ""},
      {{"POST", "/invoke/x", "ipc.localhost:4000", app, "KEY", loopback::max_body_bytes + 1}, R::refused, 413, ""},
      {{"POST", "/invoke/x", "ipc.localhost:4001", app, "KEY", 2}, R::refused, 403, ""},
      {{"POST", "/invoke/x", "ipc.localhost", app, "KEY", 2}, R::refused, 403, ""},
      {{"POST", "/invoke/x", "localhost:4000", app, "KEY", 2}, R::refused, 403, ""},
      {{"POST", "/invoke/x", "ipc.localhost:4000", "http://velowyn.localhost:4001", "KEY", 2}, R::refused, 403, ""},
      {{"POST", "/invoke/x", "ipc.localhost:4000", "null", "KEY", 2}, R::refused, 403, ""},
      {{"POST", "/invoke/x", "ipc.localhost:4000", app, "key", 2}, R::refused, 403, ""},
      {{"OPTIONS", "/invoke/x", "ipc.localhost:4000", "http://evil.localhost:4000", std::nullopt, 0}, R::refused, 403, ""},
      {{"POST", "/invoke/", "ipc.localhost:4000", app, "KEY", 2}, R::refused, 404, ""},
      {{"POST", "/invoke/%zz", "ipc.localhost:4000", app, "KEY", 2}, R::refused, 404, ""},
      {{"POST", "/invoke/%4", "ipc.localhost:4000", app, "KEY", 2}, R::refused, 404, ""},
      {{"GET", "/events?key=KEY%", "ipc.localhost:4000", app, std::nullopt, 0}, R::refused, 403, ""},
      {{"GET", "/events?keys=KEY", "ipc.localhost:4000", app, std::nullopt, 0}, R::refused, 403, ""},
      {{"DELETE", "/companion.html", "velowyn.localhost:4000", std::nullopt, std::nullopt, 0}, R::refused, 405, ""},
      {{"GET", "http://velowyn.localhost:4000/companion.html", "velowyn.localhost:4000", std::nullopt, std::nullopt, 0},
       R::refused, 404, ""},
      {{"GET", "/companion.html", "ipc.localhost:4000", app, std::nullopt, 0}, R::refused, 404, ""},
      // Only a call carries a body, judged by its declared length before any of it is read.
      {{"POST", "/invoke/x", "ipc.localhost:4000", app, "KEY", loopback::max_body_bytes}, R::invoke, 0, "x"},
      {{"GET", "/companion.html", "velowyn.localhost:4000", std::nullopt, std::nullopt, 1}, R::refused, 413, ""},
      {{"OPTIONS", "/invoke/x", "ipc.localhost:4000", app, std::nullopt, 5}, R::refused, 413, ""},
      {{"GET", "/events?key=KEY", "ipc.localhost:4000", app, std::nullopt, 64}, R::refused, 413, ""},
      {{"POST", "/window/close-requested?key=KEY", "ipc.localhost:4000", app, std::nullopt, 1}, R::refused, 413, ""},
      {{"POST", "/invoke/x", "nobody.example", std::nullopt, std::nullopt, 4096}, R::refused, 403, ""},
      {{"POST", "/invoke/x", "ipc.localhost:4000", app, std::nullopt, loopback::max_body_bytes}, R::refused, 403, ""},
  };
  for (const auto& c : cases) {
    // Classification sees only the facts in the row, so no socket or running host is needed.
    const auto decision = loopback::classify_request(c.request, identity);
    const std::string name = std::string(c.request.method) + " " + std::string(c.request.target) + " " +
                             std::string(c.request.host);
    EXPECT_EQ(decision.route, c.route) << name;
    EXPECT_EQ(decision.status, c.status) << name;
    EXPECT_EQ(decision.command, c.command) << name;
  }
}

// A body is read only if its size is known beforehand and within the limit. The limit is
// inclusive: max_body_bytes passes and one byte more gives 413.
TEST(LoopbackRequests, BodyFramingIsCheckedBeforeTheBody) {
  struct Case {
    loopback::BodyFraming framing;
    int status;  // 0: the body may be read
  };
  // A transfer encoding is refused with 411 even when a length of 2 comes with it, so the length
  // cannot override it. Having neither is accepted.
  const Case cases[] = {
      {{false, std::nullopt}, 0},
      {{false, 0}, 0},
      {{false, loopback::max_body_bytes}, 0},
      {{false, loopback::max_body_bytes + 1}, 413},
      {{true, std::nullopt}, 411},
      {{true, 2}, 411},
  };
  for (const auto& c : cases) {
    // An empty result means no objection, which the comparison below maps to status 0.
    const auto refusal = loopback::classify_framing(c.framing);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status)
        << c.framing.transfer_encoding << " " << c.framing.content_length.value_or(0);
    if (refusal) {
      EXPECT_EQ(refusal->route, loopback::Route::refused);
    }
  }
}

}  // namespace
