// Window origins: URL origins in their normal form, and the guard's answer for a
// calling URL against a pinned origin.
#include "app/window_origin.hpp"
#include "support.hpp"

using namespace tv::app;
using tv::fuzz::check;

namespace {

// True when each byte lies in 0x21 to 0x7E and is no capital letter, so spaces, control bytes and
// non-ASCII fail while digits and punctuation pass. Empty text passes too, which is why the caller
// tests the host for emptiness separately.
bool lower_ascii(std::string_view text) {
  for (const char c : text)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [label, url, pinned_url] = tv::fuzz::split<3>(tv::fuzz::text(data, size));
  const auto origin = url_origin(url);
  if (origin) {
    check(lower_ascii(origin->scheme) && !origin->host.empty() && lower_ascii(origin->host), "origin in normal form");
    check(url_scheme(url) == origin->scheme, "the origin's scheme is the URL's");
  }
  const auto served = url_origin(pinned_url);
  // The rule is asked even when the pinned text gave no origin; such a call must then be refused.
  const auto verdict = window_origin_rule(label, std::string(url), served);
  if (!verdict) {
    check(verdict.error() == foreign_window_text || verdict.error() == unknown_origin_text, "one of the two texts");
  } else {
    check(label == "main" && served.has_value(), "only the main window with a pinned origin passes");
  }
  // A guard that refused every call would satisfy the checks above; this one demands that it also
  // lets the right page through.
  if (served && label == "main") check(window_origin_rule(label, std::string(pinned_url), served).has_value(),
                                       "the pinned origin's own page passes");
  return 0;
}
