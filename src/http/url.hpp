#pragma once
// Absolute http and https URLs as the downloads read them: the parts a download
// checks (scheme, credentials, host, port, query, fragment) and the resolution of a
// redirect's Location against the URL that was requested.
//
// Scheme and host are compared in lower case; a port equal to the scheme's default
// is dropped, as URL parsers of browsers do; "." and ".." path segments are
// resolved. Anything else (other schemes, blanks or control characters, a
// backslash, a host with characters outside a plain DNS name or a bracketed IPv6
// address, a port above 65535) does not parse: these URLs are never sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::http {

struct Url {
  std::string scheme;                 // "http" or "https"
  std::string username;               // empty when none
  std::optional<std::string> password;
  std::string host;                   // lower case; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;  // none for the scheme's default
  std::string path;                   // begins with "/"
  std::optional<std::string> query;   // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The port that is connected to: the explicit one, else 443 or 80.
  [[nodiscard]] std::uint16_t effective_port() const;
  // The URL as text, in the normal form above.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Url&, const Url&) = default;
};

[[nodiscard]] std::optional<Url> parse_url(std::string_view text);

// An address a download may be sent to: https, without a user name, without a
// password (an empty one, as in "https://:@host/", included) and without a
// fragment; a query is allowed. The manifest's reader and the download apply this
// one rule, so that no address passes the one and is refused by the other.
[[nodiscard]] bool is_secure_download_url(const Url& url);

// A reference (absolute, scheme-relative "//host/...", absolute path, relative
// path, query or fragment only) resolved against an absolute base. None when the
// result does not parse. Without a fragment of its own the result keeps none: a
// redirect never carries the fragment of the URL it came from to the server.
[[nodiscard]] std::optional<Url> resolve_url(const Url& base, std::string_view reference);

}  // namespace tv::http
