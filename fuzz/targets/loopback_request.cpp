// Raw requests to the loopback host, read as the host reads them: the request
// parser with the host's limits, the framing and the rules checked on the header
// section before any of the body. Nothing is held beyond the limits, the body of a
// refused request or in a transfer coding is never read, only a call carries one,
// and every refusal is one of the host's statuses.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "shell/loopback_rules.hpp"
#include "support.hpp"

namespace http = boost::beast::http;
namespace loopback = tv::shell::loopback;
using tv::fuzz::check;

namespace {

const loopback::Identity identity{4000, "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789-_aBcDe"};

std::optional<std::string_view> header(const http::request<http::string_body>& request, std::string_view name) {
  const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

void check_refusal(const loopback::Decision& decision) {
  check(decision.route == loopback::Route::refused, "a refusal routes nowhere");
  for (const int status : {403, 404, 405, 411, 413})
    if (decision.status == status) return;
  check(false, "a refusal is one of the host's statuses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = tv::fuzz::text(data, size);
  // The host never holds more than this of a connection's input: a header section
  // and, for a call, its body.
  constexpr std::size_t most = loopback::max_header_bytes + loopback::max_body_bytes;
  if (rest.size() > most) rest = rest.substr(0, most);

  http::request_parser<http::string_body> parser;
  parser.body_limit(loopback::max_body_bytes);
  parser.header_limit(loopback::max_header_bytes);
  boost::system::error_code error;

  // The header section.
  std::size_t read = 0;
  while (!parser.is_header_done()) {
    const auto used = parser.put(boost::asio::buffer(rest.data() + read, rest.size() - read), error);
    read += used;
    if (error || used == 0) break;
  }
  if (error == http::error::body_limit) return 0;  // answered 413 by the host
  if (!parser.is_header_done()) {
    // Either refused (the limit, a syntax error: the host closes) or waiting for more.
    check(error || read <= loopback::max_header_bytes, "an unfinished header section is refused past the limit");
    return 0;
  }
  // (The parser applies its header limit to what it has parsed so far, and may
  // finish a section a few bytes past it; what the host holds stays within its read
  // buffer, the truncation above.)

  const auto& request = parser.get();
  const auto length = parser.content_length();
  const bool coded = request.find(http::field::transfer_encoding) != request.end();
  if (const auto refusal = loopback::classify_framing({coded, length ? std::optional<std::uint64_t>(*length) : std::nullopt})) {
    check_refusal(*refusal);
    return 0;  // the body is never read
  }
  check(!parser.chunked(), "a chunked body is never read");

  // The request is judged on its header section; only a call's body is then read.
  const std::string method(request.method_string());
  const loopback::RequestFacts facts{
      method,
      std::string_view(request.target().data(), request.target().size()),
      header(request, "Host").value_or(""),
      header(request, "Origin"),
      header(request, loopback::key_header),
      length ? *length : 0,
  };
  const auto decision = loopback::classify_request(facts, identity);
  if (decision.route == loopback::Route::refused) {
    check_refusal(decision);
    return 0;  // the body is never read
  }
  if (decision.route != loopback::Route::invoke) {
    check(!length || *length == 0, "only a call carries a body");
    return 0;
  }
  check(!decision.command.empty() && facts.key && loopback::keys_equal(identity.key, *facts.key),
        "a call carries a command and the key");

  // The body.
  parser.eager(true);
  while (!parser.is_done()) {
    const auto used = parser.put(boost::asio::buffer(rest.data() + read, rest.size() - read), error);
    read += used;
    if (error || used == 0) break;
  }
  if (!parser.is_done()) return 0;
  check(request.body().size() <= loopback::max_body_bytes, "the body is within its limit");
  return 0;
}
