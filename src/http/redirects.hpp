#pragma once
// Which redirects a request follows. A client without a policy follows none (a 3xx
// is a status like any other). With one, every 301, 302, 303, 307 or 308 response
// that carries a Location is shown to the policy with the resolved target and the
// URLs requested so far (the first request's URL first), and the policy decides:
// follow it, stop (the redirect response becomes the final response) or refuse
// (the request fails as a transfer failure with `redirect_refused`).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/url.hpp"

namespace tv::http {

struct RedirectAttempt {
  const Url& next;
  const std::vector<std::string>& previous;
};

enum class RedirectAction { follow, stop, refuse };

using RedirectPolicy = std::function<RedirectAction(const RedirectAttempt&)>;

[[nodiscard]] bool is_redirect_status(std::uint16_t status);

// The downloads' rule: at most `limit` redirects are followed, and only to https
// addresses without a user name or password. A redirect beyond the limit, to
// another scheme or carrying credentials is refused: a download never leaves a
// secure connection, and the request fails instead of ending on a 3xx.
[[nodiscard]] RedirectPolicy secure_redirects(std::size_t limit = 10);

}  // namespace tv::http
