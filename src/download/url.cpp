/*
 * Splits an absolute URL into its parts and gives none as soon as one part is malformed. The
 * scheme is cut off first, then fragment and query from the back, then the authority, and what
 * remains is the path. Only the scheme is changed, to lower case; the other parts keep their
 * spelling, with percent escapes left as they are.
 */
#include "download/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace tv::download {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Schemes whose addresses always carry an authority ("//host").
bool is_special(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> special{"http", "https", "ws", "wss", "ftp", "file"};
  return std::find(special.begin(), special.end(), scheme) != special.end();
}

// Code points a host name may not hold.
bool is_forbidden_host_char(char c) {
  constexpr std::string_view forbidden = "#%/:<>?@[\\]^|";
  return forbidden.find(c) != std::string_view::npos;
}

// Takes the authority without its user part. An absent or empty port leaves `url.port` untouched,
// and the host is stored only when everything has passed.
bool parse_host_and_port(std::string_view text, ParsedUrl& url, bool host_required) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view inside = text.substr(1, close - 1);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        }))
      return false;
    // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port "8080".
    host = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // Splitting at the first colon puts further ones into the port, where the digit test refuses
    // them, as with "a:1:2".
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (std::any_of(host.begin(), host.end(), is_forbidden_host_char)) return false;
  }
  if (host.empty() && host_required) return false;
  if (!port.empty()) {
    // Digits only, and five at most, so `std::stoul` can neither throw nor overflow; "99999" gets
    // this far and fails the range test.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return false;
    const unsigned long value = std::stoul(std::string(port));
    if (value > 65535) return false;
    url.port = static_cast<std::uint16_t>(value);
  }
  url.host = std::string(host);
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        // Where `char` is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || c == '\\';
      }))
    return std::nullopt;

  ParsedUrl url;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    // Lowered here because `is_special` compares with lower-case names.
    url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes before the query, since a question mark after "#" belongs to the fragment:
  // "/a#b?c" has fragment "b?c" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  const bool special = is_special(url.scheme);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" ends the user part, so "u@v@h" gives user name "u@v" and host "h".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const std::size_t separator = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, separator));
      // An empty password counts as none: "user:@h" reads like "user@h".
      if (separator != std::string_view::npos && separator + 1 < userinfo.size())
        url.password = std::string(userinfo.substr(separator + 1));
    }
    if (!parse_host_and_port(authority, url, special && url.scheme != "file")) return std::nullopt;
  } else if (special) {
    return std::nullopt;
  }
  url.path = std::string(rest);
  if (special && url.path.empty()) url.path = "/";
  return url;
}

}  // namespace tv::download
