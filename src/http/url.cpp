/*
 * Splits http and https URLs into parts, writes them back as text and resolves references against
 * a base. `parse_url` rejects unwanted bytes, then cuts off scheme, authority, fragment and query
 * in turn and normalizes the path that remains. `resolve_url` builds a full address as text and
 * hands it to `parse_url`, so a resolved target meets the same checks and gets the same normal
 * form. The functions share no state, and a URL that does not parse is an empty result.
 */
#include "http/url.hpp"

#include <vector>

namespace tv::http {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Bytes outside ASCII are written percent-encoded, so that equal URLs have equal text.
std::string encode_high_bytes(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Byte 0xC3 becomes "%C3". A '%' already present stays as it is, so encoding a second time, as
    // when a resolved address is parsed, changes nothing.
    if (byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// RFC 3986 section 5.2.4, over whole segments.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;  // after the leading "/"
  bool trailing_slash = false;
  // With `<=`, a path ending in "/" yields a last empty segment, which keeps that slash: "/a/"
  // gives "a" and "".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      // Above the root there is nothing to drop, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
      trailing_slash = last;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  // A final "." or ".." stands for a directory: "/a/b/.." keeps "a" and becomes "/a/". A path with
  // nothing left becomes "/".
  if (out.empty() || trailing_slash) out += '/';
  return out;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The shortest bracketed form accepted is "[::]", with four characters.
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : host)
    if (!is_alpha(c) && !is_digit(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// The scheme of an absolute reference ("https:" ...), or none.
std::optional<std::string_view> scheme_of(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    // A '/', '?' or '#' before the colon ends the search, so "a/b:c" has no scheme and is a
    // relative path.
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

std::string authority_text(const Url& url) {
  std::string out = url.scheme + "://";
  if (!url.username.empty() || url.password) {
    out += url.username;
    // An empty password still writes its colon, so parsing the text again gives an equal URL.
    if (url.password) out += ':' + *url.password;
    out += '@';
  }
  out += url.host;
  if (url.port) out += ':' + std::to_string(*url.port);
  return out;
}

}  // namespace

std::uint16_t Url::effective_port() const { return port.value_or(default_port(scheme)); }

std::string Url::text() const {
  std::string out = authority_text(*this) + path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes above 0x7F pass here; later they are percent-encoded or, in the host, refused.
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return std::nullopt;
  }
  const auto scheme = scheme_of(text);
  if (!scheme) return std::nullopt;
  Url url;
  for (char c : *scheme) url.scheme += lower(c);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(scheme->size() + 1);
  if (!text.starts_with("//")) return std::nullopt;
  text.remove_prefix(2);

  // Without a path, query or fragment the search gives npos; the minimum turns it into the text's
  // length, as `substr` would throw on a start beyond the end.
  const std::size_t authority_end = std::min(text.find_first_of("/?#"), text.size());
  std::string_view authority = text.substr(0, authority_end);
  std::string_view rest = text.substr(authority_end);

  // The last '@' ends the credentials: "u@v@host" has the user name "u@v" and the host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = encode_high_bytes(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = encode_high_bytes(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // A colon inside the brackets belongs to the address: "[::1]" has no port, "[::1]:8080" has port
  // 8080.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (!valid_host(host)) return std::nullopt;
  for (char c : host) url.host += lower(c);
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long number cannot overflow `port`.
      if (port > 65535) return std::nullopt;
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  // The fragment is cut before the query because it may itself hold a '?': "/a#b?c" has the
  // fragment "b?c" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode_high_bytes(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = encode_high_bytes(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = rest.empty() ? std::string("/") : remove_dot_segments(encode_high_bytes(rest));
  return url;
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
  if (scheme_of(reference)) return parse_url(reference);
  if (reference.starts_with("//")) return parse_url(base.scheme + ":" + std::string(reference));
  // From here on the base's credentials, host and port carry over to the target.
  std::string target = authority_text(base);
  if (reference.empty()) {
    target += base.path;
    if (base.query) target += '?' + *base.query;
  } else if (reference.front() == '/') {
    target += reference;
  } else if (reference.front() == '?') {
    // The base's path stays, while its query is replaced.
    target += base.path + std::string(reference);
  } else if (reference.front() == '#') {
    target += base.path;
    if (base.query) target += '?' + *base.query;
    target += reference;
  } else {
    // Replaces what follows the last '/' of the base path: "c" against "/a/b" gives "/a/c". Dot
    // segments, as in "../c", are resolved by the parse below.
    target += base.path.substr(0, base.path.rfind('/') + 1) + std::string(reference);
  }
  return parse_url(target);
}

bool is_secure_download_url(const Url& url) {
  return url.scheme == "https" && url.username.empty() && !url.password && !url.fragment;
}

}  // namespace tv::http
