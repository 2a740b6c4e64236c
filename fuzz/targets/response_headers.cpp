// Raw HTTP response heads: every parsed header is found by its name, values carry
// no surrounding blanks, and a declared length comes only from a lone Content-Length.
#include "http/transfer_rules.hpp"
#include "support.hpp"

using namespace tv::http;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto headers = parse_response_headers(tv::fuzz::text(data, size));
  for (const auto& header : headers) {
    check(find_header(headers, header.name).has_value(), "a parsed header is found by its name");
    const auto& v = header.value;
    check(v.empty() || (v.front() != ' ' && v.front() != '\t' && v.back() != ' ' && v.back() != '\t'),
          "values without surrounding blanks");
    (void)valid_header(header);
  }
  if (const auto length = declared_length(headers)) {
    check(find_header(headers, "content-length").has_value(), "a declared length comes from Content-Length");
    check(!find_header(headers, "transfer-encoding").has_value(), "no declared length with a transfer coding");
  }
  return 0;
}
