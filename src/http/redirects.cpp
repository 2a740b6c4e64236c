/*
 * Tells which statuses are redirects and builds a policy that checks a redirect by count, scheme
 * and credentials.
 */
#include "http/redirects.hpp"

namespace tv::http {

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectPolicy secure_redirects(std::size_t limit) {
  return [limit](const RedirectAttempt& attempt) {
    // `previous` includes the first URL: with limit 10, the tenth redirect comes with ten entries
    // and passes, eleven are refused.
    if (attempt.previous.size() > limit) return RedirectAction::refuse;
    const Url& next = attempt.next;
    if (next.scheme != "https" || !next.username.empty() || next.password) return RedirectAction::refuse;
    return RedirectAction::follow;
  };
}

}  // namespace tv::http
