// The authorization commands: keep a usable session in the runtime's slot or make
// a new one (the consent prompt, the worker and its handshake), and end whatever
// session the slot holds.
#include <optional>
#include <utility>

#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/emit_progress.hpp"
#include "installation/session_creation.hpp"

namespace tv::app {

CommandResult companion_authorize_installation(const CallingWindow& window, shutdown::Runtime& runtime) {
  test_seam::reach_work("companion_authorize_installation");
  emit_progress(window.window, "permission", "正在检查管理员权限");
  // The session lock is given back before the gate, and both before the answer.
  auto slot = runtime.installation_session.lock();
  if (*slot) {
    if (installation::authorization_session_usable(**slot)) return std::string("null");
    std::optional<installation::AuthorizationSession> stale = std::exchange(*slot, std::nullopt);
    installation::end_authorization_session(std::move(*stale));
  }
  const auto identity = installation::application_identity();
  if (!identity) return std::unexpected(identity.error());
  if (!identity->elevated) emit_progress(window.window, "authorization", "请在系统提示中批准当前账户的管理员授权");
  auto session = installation::installation_authorization();
  if (!session) return std::unexpected(session.error());
  *slot = std::move(*session);
  return std::string("null");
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
