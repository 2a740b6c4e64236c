/*
 * Checks headers, turns a raw response head into name and value pairs, reads the body length from
 * them and sorts system error codes. The functions keep no state and compare plain bytes, so no
 * locale changes a result. A response head goes through `parse_response_headers` first;
 * `find_header` searches the resulting list, and `declared_length` builds on that search.
 */
#include "http/transfer_rules.hpp"

#include <limits>

namespace tv::http {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), so one range covers both cases; nothing but
  // letters lands in it.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool valid_header(const Header& header) {
  if (header.name.empty()) return false;
  for (char c : header.name)
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  for (char c : header.value) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass; without the unsigned cast they could compare as negative and fall
    // below 0x20.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::vector<Header> parse_response_headers(std::string_view raw_head) {
  std::vector<Header> headers;
  bool status_line = true;
  while (!raw_head.empty()) {
    const std::size_t end = raw_head.find('\n');
    std::string_view line = raw_head.substr(0, end);
    // A last line without a line feed takes all that is left; otherwise the line feed goes too, so
    // each pass shortens the input.
    raw_head.remove_prefix(end == std::string_view::npos ? raw_head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (status_line) {
      status_line = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
    headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return headers;
}

// The returned view points into `headers` and is valid only while that list lives unchanged.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers)
    if (equal_ignoring_ascii_case(header.name, name)) return header.value;
  return std::nullopt;
}

std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers) {
  if (find_header(headers, "Transfer-Encoding")) return std::nullopt;
  const auto value = find_header(headers, "Content-Length");
  if (!value || value->empty()) return std::nullopt;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t length = 0;
  for (char c : *value) {
    // A list such as "5, 5" or a sign ends here too, giving no length.
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits
    // exactly, while a 6 gives the largest value, and further digits keep it there.
    length = length > (largest - digit) / 10 ? largest : length * 10 + digit;
  }
  return length;
}

bool is_timeout_error(std::uint32_t code) { return code == 12002 || code == 10060; }

bool is_tls_failure(std::uint32_t code) {
  // Codes not listed give false, the time-outs 12002 and 10060 among them, so no code counts as
  // both.
  switch (code) {
    case 12037:  // certificate date invalid
    case 12038:  // certificate name invalid
    case 12044:  // client certificate needed
    case 12045:  // unknown certificate authority
    case 12057:  // revocation check failed
    case 12157:  // secure channel error (Wine's answer to an untrusted chain)
    case 12169:  // invalid certificate
    case 12170:  // certificate revoked
    case 12175:  // secure failure (Windows' answer to an untrusted chain)
    case 12179:  // certificate wrong usage
      return true;
    default:
      return false;
  }
}

}  // namespace tv::http
