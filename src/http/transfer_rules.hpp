#pragma once
// Pure rules of the HTTP layer: header checks, response-header parsing and the
// classification of system error codes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "http/transfer.hpp"

namespace tv::http {

// A header name is an HTTP token; a value holds no control character other than a
// tab (so no line break can start another header).
[[nodiscard]] bool valid_header(const Header& header);

// The header lines of a raw response head (status line first, CRLF between lines);
// names and values as received, values without surrounding blanks.
[[nodiscard]] std::vector<Header> parse_response_headers(std::string_view raw_head);

// The first value of a header, names compared without regard to ASCII case.
[[nodiscard]] std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

// The body length a response declares: its Content-Length when that is one
// decimal number and no Transfer-Encoding is given. A number too large for 64 bits
// reads as the largest value.
[[nodiscard]] std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers);

// The system's own time-out: 12002 from WinHTTP on Windows, 10060 under Wine.
[[nodiscard]] bool is_timeout_error(std::uint32_t code);
// A failed or refused TLS handshake (untrusted chain, wrong name, expired, ...):
// never a connection that stood.
[[nodiscard]] bool is_tls_failure(std::uint32_t code);

}  // namespace tv::http
