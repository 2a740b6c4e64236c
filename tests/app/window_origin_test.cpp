// The window-origin rule: the window `main` on the application's own page, in the
// shell's own scheme or on the origin the running host serves the page from.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/window_origin.hpp"

namespace {

using tv::app::ServedOrigin;
using tv::app::url_origin;
using tv::app::window_origin_rule;

// The explicit port makes this the stricter of the two fixtures: a URL matches it only when it
// spells out 51234.
const ServedOrigin loopback{"http", "velowyn.localhost", 51234};
// No port stands for the scheme's default, so for http a URL with `:80` and one with no port both
// match this value.
const ServedOrigin webview{"http", "velowyn.localhost", std::nullopt};

// Flattens the result to one string, so a table row can state acceptance ("ok") and either refusal
// text in the same column.
std::string verdict(std::string_view label, std::optional<std::string> url, std::optional<ServedOrigin> served) {
  auto result = window_origin_rule(label, url, served);
  return result ? "ok" : result.error();
}

// Each comparison is against an optional, so a URL that is refused altogether fails the
// expectation as well as one reduced to the wrong origin.
TEST(WindowOrigin, UrlsAreReducedToTheirNormalisedOrigin) {
  EXPECT_EQ(url_origin("http://velowyn.localhost:51234/companion.html"), loopback);
  // Scheme and host are lowercased, and a URL without a path is still complete.
  EXPECT_EQ(url_origin("HTTP://Velowyn.LOCALHOST:51234"), loopback);
  // A port equal to the scheme's default is dropped: 80 for http becomes no port, just as an empty
  // port does on the next line.
  EXPECT_EQ(url_origin("http://velowyn.localhost:80/x"), webview);
  EXPECT_EQ(url_origin("http://velowyn.localhost:/x"), webview);
  EXPECT_EQ(url_origin("https://velowyn.localhost:443/"), (ServedOrigin{"https", "velowyn.localhost", std::nullopt}));
  // User name and password are not part of the origin; the host starts after the `@`.
  EXPECT_EQ(url_origin("http://user:pw@velowyn.localhost:51234/"), loopback);
  // The authority ends at a backslash in the special schemes, as in browsers.
  EXPECT_EQ(url_origin("http://evil.example\\@velowyn.localhost:51234/"),
            (ServedOrigin{"http", "evil.example", std::nullopt}));
  // The brackets stay in the host, and the colons inside them are not taken for the start of a
  // port.
  EXPECT_EQ(url_origin("http://[::1]:51234/"), (ServedOrigin{"http", "[::1]", 51234}));
  // Near misses that must give no origin at all: 65536 is one above the largest port, `5o` ends in
  // a letter, `%2E` is not decoded to a dot, the tab is not stripped, and a scheme may not start
  // with a digit.
  for (const char* refused : {"", "about:blank", "velowyn.localhost:51234", "http:velowyn.localhost",
                              "http://velowyn.localhost:65536/", "http://velowyn.localhost:-1/",
                              "http://velowyn.localhost:5o/", "http://velowyn%2Elocalhost/", "http://ve lowyn.localhost/",
                              "http://velowyn.localhost\t:51234/", "http://[::1/", "http:///x", "1http://a/"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(url_origin(refused).has_value());
  }
}

TEST(WindowOrigin, AcceptsOnlyTheMainWindowOnTheHostsOwnOrigin) {
  const std::string foreign(tv::app::foreign_window_text);
  const std::string unknown(tv::app::unknown_origin_text);
  struct Row {
    const char* label;
    std::optional<std::string> url;
    std::optional<ServedOrigin> served;
    std::string expected;
  };
  // The rows also fix the order of the checks. A missing URL gives the unknown text even for the
  // window `other`, so it is tested before the label. A URL that is present but has no origin,
  // such as `about:blank` or an empty string, counts as foreign instead. A missing port means 80,
  // so it is foreign to a host on 51234.
  const Row rows[] = {
      // The host's own origin, exactly.
      {"main", "http://velowyn.localhost:51234/companion.html", loopback, "ok"},
      {"main", "http://VELOWYN.localhost:51234/companion.html#ipc-key=x", loopback, "ok"},
      {"main", "http://velowyn.localhost/companion.html", webview, "ok"},
      {"main", "http://velowyn.localhost:80/companion.html", webview, "ok"},
      // The shell's own scheme for embedded content, any host.
      {"main", "velowyn://localhost/companion.html", loopback, "ok"},
      {"main", "VELOWYN://anything/", webview, "ok"},
      // Any other port, scheme or host of this machine is another page.
      {"main", "http://velowyn.localhost:5173/companion.html", loopback, foreign},
      {"main", "http://velowyn.localhost/companion.html", loopback, foreign},
      {"main", "http://velowyn.localhost:51234/companion.html", webview, foreign},
      {"main", "https://velowyn.localhost:51234/companion.html", loopback, foreign},
      {"main", "http://localhost:51234/companion.html", loopback, foreign},
      {"main", "http://127.0.0.1:51234/companion.html", loopback, foreign},
      {"main", "http://ipc.localhost:51234/", loopback, foreign},
      {"main", "http://velowyn.localhost.:51234/", loopback, foreign},
      {"main", "http://velowyn.localhost.evil.example:51234/", loopback, foreign},
      {"main", "http://evil.example\\@velowyn.localhost:51234/", loopback, foreign},
      {"main", "about:blank", loopback, foreign},
      {"main", "data:text/html,hi", loopback, foreign},
      {"main", "", loopback, foreign},
      // Right page, wrong window.
      {"Main", "http://velowyn.localhost:51234/companion.html", loopback, foreign},
      {"settings", "velowyn://localhost/companion.html", loopback, foreign},
      {"main ", "http://velowyn.localhost:51234/companion.html", loopback, foreign},
      {"other", "http://localhost:5173/", loopback, foreign},
      // Unreadable URL, or no origin pinned yet.
      {"main", std::nullopt, loopback, unknown},
      {"other", std::nullopt, loopback, unknown},
      {"main", "http://velowyn.localhost:51234/companion.html", std::nullopt, unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " " + row.url.value_or("<none>"));
    EXPECT_EQ(verdict(row.label, row.url, row.served), row.expected);
  }
}

}  // namespace
