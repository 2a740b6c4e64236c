/*
 * Checks the rules for HTTP header fields: which may be sent, how a raw response head becomes a
 * list, and how a length and error codes are read from a reply. Parsed headers feed the lookup and
 * the length reading, so one sample head exercises all three together.
 */
#include "http/transfer_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tv::http::Header;

TEST(HttpRules, HeadersThatCouldStartAnotherLineAreRefused) {
  EXPECT_TRUE(tv::http::valid_header({"Authorization", "Bearer sk-abc def\t中"}));
  EXPECT_TRUE(tv::http::valid_header({"If-Range", "\"v1\""}));
  // The explicit length 3 keeps the NUL inside the value; without it the string would end at "a"
  // and be a valid header.
  for (const Header& bad : {Header{"Authorization", "Bearer x\r\nX-Other: 1"}, Header{"A", std::string("a\0b", 3)},
                            Header{"A", "line\nfeed"}, Header{"A", "del\x7f"}, Header{"", "v"},
                            Header{"Bad Name", "v"}, Header{"Bad:Name", "v"}})
    EXPECT_FALSE(tv::http::valid_header(bad)) << bad.name << "|" << bad.value;
}

TEST(HttpRules, ResponseHeadIsSplitIntoHeadersAndLookupIgnoresCase) {
  const auto headers = tv::http::parse_response_headers(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nETag:  \"v1\" \r\nX-Empty:\r\n"
      "content-length: 6\r\n\r\n");
  // The status line is not counted. This is an ASSERT because headers[1] is indexed next.
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[1], (Header{"ETag", "\"v1\""}));
  EXPECT_EQ(tv::http::find_header(headers, "CONTENT-RANGE"), "bytes 4-9/10");
  // A header present with no value gives an empty string, unlike a missing one, which gives no
  // value.
  EXPECT_EQ(tv::http::find_header(headers, "x-empty"), "");
  EXPECT_FALSE(tv::http::find_header(headers, "Location"));
  EXPECT_EQ(tv::http::declared_length(headers), 6u);
}

TEST(HttpRules, DeclaredLength) {
  auto length = [](std::vector<Header> headers) { return tv::http::declared_length(headers); };
  EXPECT_EQ(length({{"Content-Length", "2097153"}}), 2097153u);
  EXPECT_EQ(length({{"Content-Length", "0"}}), 0u);
  // Too many digits for 64 bits saturate at the maximum instead of wrapping or reading as absent.
  EXPECT_EQ(length({{"Content-Length", "99999999999999999999999"}}), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(length({}));
  EXPECT_FALSE(length({{"Content-Length", ""}}));
  EXPECT_FALSE(length({{"Content-Length", "-1"}}));
  EXPECT_FALSE(length({{"Content-Length", "12 34"}}));
  // Transfer-Encoding overrides Content-Length, so the 5 is not reported.
  EXPECT_FALSE(length({{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}));
}

TEST(HttpRules, TimeoutsAndTlsFailuresOfBothSystems) {
  EXPECT_TRUE(tv::http::is_timeout_error(12002));  // Windows
  EXPECT_TRUE(tv::http::is_timeout_error(10060));  // Wine
  EXPECT_FALSE(tv::http::is_timeout_error(12029));
  EXPECT_TRUE(tv::http::is_tls_failure(12157));  // Wine, untrusted chain
  EXPECT_TRUE(tv::http::is_tls_failure(12175));  // Windows, untrusted chain
  EXPECT_FALSE(tv::http::is_tls_failure(12029));
  EXPECT_FALSE(tv::http::is_tls_failure(12030));
}

}  // namespace
