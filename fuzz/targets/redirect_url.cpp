// URLs and redirect targets (the Location of a response, resolved against the URL
// that was requested): whatever parses comes back in a normal form that parses to
// the same parts, holds no blank or control byte, and always has a path.
#include <string>

#include "http/redirects.hpp"
#include "http/url.hpp"
#include "support.hpp"

using tv::fuzz::check;

namespace {

void check_normal(const tv::http::Url& url) {
  const std::string text = url.text();
  for (char c : text) check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F, "no blank or control byte");
  check(!url.path.empty() && url.path.front() == '/', "a path that begins with /");
  check(url.scheme == "http" || url.scheme == "https", "only http and https");
  const auto again = tv::http::parse_url(text);
  check(again.has_value(), "the normal form parses");
  check(*again == url, "the normal form reads back to the same parts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [base_text, reference] = tv::fuzz::split_at_nul(tv::fuzz::text(data, size));
  const auto base = tv::http::parse_url(base_text);
  if (!base) return 0;
  check_normal(*base);
  const auto next = tv::http::resolve_url(*base, reference);
  if (!next) return 0;
  check_normal(*next);
  const std::vector<std::string> previous{base->text()};
  const auto action = tv::http::secure_redirects(10)({*next, previous});
  check(action == tv::http::RedirectAction::follow ||
            (next->scheme != "https" || !next->username.empty() || next->password.has_value()),
        "a secure target without credentials is followed");
  return 0;
}
