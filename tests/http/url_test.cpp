/*
 * Checks URL handling from text to redirect decision. Parsing normalises a URL into parts,
 * resolution combines a reference with such a parsed base, and the download and redirect rules
 * then judge the parsed result. Parsing is broader than downloading: plain http and credentials
 * parse, yet are refused as download targets.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

#include "http/redirects.hpp"

namespace {

using tv::http::parse_url;
using tv::http::RedirectAction;
using tv::http::resolve_url;

TEST(Url, PartsAreReadAndTheDefaultPortIsDropped) {
  const auto url = parse_url("HTTPS://User:Pw@Example.COM:443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_EQ(url->host, "example.com");
  // 443 is the https default, so no port is stored and text() omits it, while effective_port()
  // still supplies it.
  EXPECT_FALSE(url->port);
  EXPECT_EQ(url->effective_port(), 443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->text(), "https://User:Pw@example.com/a/c?q=1#frag");

  const auto local = parse_url("https://localhost:8443");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->port, 8443);
  EXPECT_EQ(local->path, "/");
  EXPECT_FALSE(local->query);
  EXPECT_EQ(parse_url("http://[::1]:80/x")->text(), "http://[::1]/x");
  // An empty user part before the @ leaves an empty username and no password, the same as having
  // no credentials.
  EXPECT_EQ(parse_url("https://@host/")->username, "");
  EXPECT_FALSE(parse_url("https://@host/")->password);
  // The three UTF-8 bytes are percent-encoded one by one; a raw space, in contrast, makes parsing
  // fail.
  EXPECT_EQ(parse_url("https://h/\xe4\xb8\xad")->path, "/%E4%B8%AD");
}

TEST(Url, WhatCannotBeSentDoesNotParse) {
  for (const char* bad : {"", "localhost/x", "ftp://host/x", "https:host/x", "https://", "https://:443/x",
                          "https://host:65536/", "https://host:4a/", "https://ho st/", "https://host/a b",
                          "https://host/a\\b", "https://host/\r\nX: y", "https://ho%st/", "https://[::1/x",
                          "file:///c:/x"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(Url, DownloadsGoOnlyToHttpsWithoutCredentialsOrFragment) {
  // Presence counts, not content: ":@" holds an empty password and a bare "#" an empty fragment,
  // and both are refused. A lone "@" holds neither and passes.
  const struct {
    const char* url;
    bool secure;
  } cases[] = {
      {"https://d.test/x", true},        {"https://d.test/x?v=1", true},   {"https://@d.test/x", true},
      {"http://d.test/x", false},        {"https://me@d.test/x", false},   {"https://:pw@d.test/x", false},
      {"https://:@d.test/x", false},     {"https://me:@d.test/x", false},  {"https://d.test/x#f", false},
      {"https://d.test/x#", false},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.url);
    // Each URL must parse first, so that a false below comes from the download rule and not from
    // the parser.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(tv::http::is_secure_download_url(*url), c.secure) << c.url;
  }
}

TEST(Url, RedirectTargetsAreResolvedAgainstTheRequestedUrl) {
  // The base carries a query and a fragment to show what survives: "" keeps v=1 but loses #top,
  // "?only" replaces the query, and "../up" climbs from /dir/ to /up.
  const auto base = *parse_url("https://site:8443/dir/file.exe?v=1#top");
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"https://other/x", "https://other/x"},
      {"http://other:80/x", "http://other/x"},
      {"//cdn.example/y", "https://cdn.example/y"},
      {"/abs?q", "https://site:8443/abs?q"},
      {"rel/two", "https://site:8443/dir/rel/two"},
      {"../up", "https://site:8443/up"},
      {"?only", "https://site:8443/dir/file.exe?only"},
      {"#f", "https://site:8443/dir/file.exe?v=1#f"},
      {"", "https://site:8443/dir/file.exe?v=1"},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_url(base, c.reference);
    ASSERT_TRUE(resolved) << c.reference;
    EXPECT_EQ(resolved->text(), c.resolved) << c.reference;
  }
  // A resolved target meets the same limits as a parsed one: unsupported schemes and raw blanks
  // give no result.
  EXPECT_FALSE(resolve_url(base, "ftp://x/"));
  EXPECT_FALSE(resolve_url(base, "/a b"));
}

TEST(Redirects, DownloadsFollowOnlySecureTargetsUpToTheLimit) {
  const auto policy = tv::http::secure_redirects(10);
  auto decide = [&](const char* next, std::size_t requested) {
    // The list holds the URLs already requested, the first one included, so a size of 1 means the
    // first redirect and 10 the tenth.
    const std::vector<std::string> previous(requested, "https://site/x");
    return policy({*parse_url(next), previous});
  };
  EXPECT_EQ(decide("https://cdn/x", 1), RedirectAction::follow);
  EXPECT_EQ(decide("https://cdn/x", 10), RedirectAction::follow);  // the tenth redirect
  EXPECT_EQ(decide("https://cdn/x", 11), RedirectAction::refuse);  // an eleventh
  EXPECT_EQ(decide("http://cdn/x", 1), RedirectAction::refuse);
  EXPECT_EQ(decide("https://user@cdn/x", 1), RedirectAction::refuse);
  EXPECT_EQ(decide("https://:pw@cdn/x", 1), RedirectAction::refuse);
  for (std::uint16_t status : {301, 302, 303, 307, 308}) EXPECT_TRUE(tv::http::is_redirect_status(status));
  // Being in the 3xx range is not enough: 300, 304, 305 and 306 are not treated as redirects.
  for (std::uint16_t status : {300, 304, 305, 306, 200, 206}) EXPECT_FALSE(tv::http::is_redirect_status(status));
}

}  // namespace
