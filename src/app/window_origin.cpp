/*
 * Decides whether a command call may go on, from the calling window's label, the URL it showed and
 * the origin pinned in PageOrigin. check_window_origin collects these and hands them to
 * window_origin_rule, which looks at the scheme first and has url_origin take the whole URL apart
 * only when the scheme is not the shell's own. Both parsers answer with nothing for text they do
 * not accept, and the rule turns that into a refusal. The pinned origin is shared behind a mutex,
 * and no call passes before `pin` has run.
 */
#include "app/window_origin.hpp"

#include <charconv>

#include "shell/origins.hpp"

namespace tv::app {
namespace {

// Plain range tests, because the C library's versions depend on the locale and are undefined for
// negative `char` values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Only printable ASCII: a URL with anything else is not one the shell reports.
bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

bool valid_host_text(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host)
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return false;
  return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  if (!plain_ascii(url)) return std::nullopt;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (const char c : url.substr(0, colon))
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  return lowered(url.substr(0, colon));
}

std::optional<ServedOrigin> url_origin(std::string_view url) {
  auto scheme = url_scheme(url);
  if (!scheme) return std::nullopt;
  // Lowering keeps the length, so the scheme's size plus one for the colon is also the right
  // offset in the original text.
  std::string_view rest = url.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // For the special schemes a backslash ends the authority as a slash does.
  const std::string_view ends = special_scheme(*scheme) ? std::string_view("/?#\\") : std::string_view("/?#");
  std::string_view authority = rest.substr(0, rest.find_first_of(ends));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  // An IPv6 host contains colons itself, so its port is looked for only after the bracket:
  // `[::1]:8080` gives host `[::1]` and port 8080.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port_text = authority.substr(colon + 1);
  }
  if (!host.starts_with('[') && !valid_host_text(host)) return std::nullopt;

  ServedOrigin origin{std::move(*scheme), lowered(host), std::nullopt};
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The number must use up the whole text and fit 16 bits: `80a` and `65536` both give no
    // origin.
    if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    for (const char c : port_text)
      if (!is_digit(c)) return std::nullopt;
    origin.port = static_cast<std::uint16_t>(value);
  }
  if (origin.port && origin.port == default_port(origin.scheme)) origin.port.reset();
  return origin;
}

void PageOrigin::pin(ServedOrigin origin) {
  std::lock_guard lock(mutex_);
  // Stored as given, so the caller must pass the normalised form; a host in upper case would never
  // equal a parsed one.
  origin_ = std::move(origin);
}

std::optional<ServedOrigin> PageOrigin::get() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  return origin_;
}

std::expected<void, std::string> window_origin_rule(std::string_view label, const std::optional<std::string>& url,
                                                    const std::optional<ServedOrigin>& served) {
  // Comes first, so even a page in the shell's own scheme is refused until an origin is pinned.
  if (!url || !served) return std::unexpected(std::string(unknown_origin_text));
  bool origin_accepted = url_scheme(*url) == shell::app_scheme;
  if (!origin_accepted) {
    const auto origin = url_origin(*url);
    origin_accepted = origin && *origin == *served;
  }
  // The label counts even when the page is accepted: a second window showing the same page is
  // refused.
  if (!origin_accepted || label != shell::main_window_label) return std::unexpected(std::string(foreign_window_text));
  return {};
}

std::expected<void, std::string> check_window_origin(const CallingWindow& window) {
  const PageOrigin* pinned = window.window.app_handle().try_state<PageOrigin>();
  // Missing managed state is treated like an origin not yet pinned.
  return window_origin_rule(window.window.label(), window.url, pinned ? pinned->get() : std::nullopt);
}

}  // namespace tv::app
