// The canonical base64 reader: whatever it accepts is exactly the encoder's text of
// the bytes it gives.
#include "diagnostics/base64.hpp"
#include "download/base64_decode.hpp"
#include "support.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tv::fuzz::text(data, size);
  if (const auto bytes = tv::download::decode_canonical_base64(input))
    check(tv::diagnostics::base64_standard(*bytes) == input, "one spelling per byte string");
  // And every encoding reads back.
  const auto back = tv::download::decode_canonical_base64(tv::diagnostics::base64_standard(input));
  check(back && *back == input, "an encoding reads back");
  return 0;
}
