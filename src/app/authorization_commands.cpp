// The authorization commands. Creating a session needs the elevated installation
// worker, which is not part of this version, so authorizing answers with the
// unavailable text after its guard and gate. Releasing ends whatever session the
// slot holds.
#include <optional>
#include <utility>

#include "app/gated_body.hpp"

namespace tv::app {

CommandResult companion_authorize_installation(const CallingWindow& window, shutdown::Runtime& runtime) {
  return unavailable_gated_work(window, runtime, "companion_authorize_installation");
}

CommandResult companion_release_installation_authorization(const CallingWindow& window, shutdown::Runtime& runtime) {
  if (auto origin = check_window_origin(window); !origin) return std::unexpected(origin.error());
  // No gate: only the session lock, waited for first come, first served.
  auto slot = runtime.installation_session.lock();
  std::optional<installation::AuthorizationSession> session = std::exchange(*slot, std::nullopt);
  if (session) installation::end_authorization_session(std::move(*session));
  return std::string("null");
}

}  // namespace tv::app
