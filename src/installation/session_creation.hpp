#pragma once
// Creating an authorization session: the restricted pipe, the worker's launch
// through the consent prompt, the identity checks and the greeting within the
// handshake limit; and the usability test of a held session.
#include <cstdint>
#include <expected>
#include <string>

#include "diagnostics/process_identity.hpp"
#include "installation/authorization_session.hpp"

namespace tv::installation {

inline constexpr std::string_view pipe_creation_failed_text = "无法创建受限授权通道";
inline constexpr std::string_view handshake_timeout_text = "管理员授权连接超时，请重试";

// The application's own identity: its token's, with the elevation as the test build
// may present it (every Wine process is elevated).
[[nodiscard]] std::expected<diagnostics::ProcessIdentity, std::string> application_identity();

[[nodiscard]] std::expected<AuthorizationSession, std::string> installation_authorization();

// The server end, not yet connected: one instance only, first instance, remote
// clients refused, an access list of SYSTEM and the user.
[[nodiscard]] std::expected<OwnedHandle, std::string> create_restricted_pipe(const std::wstring& name,
                                                                             const std::string& sid);

[[nodiscard]] std::expected<void, std::string> verify_worker_identity(std::uint32_t actual, std::uint32_t expected,
                                                                      const diagnostics::ProcessIdentity& peer,
                                                                      const std::string& application_sid);

[[nodiscard]] bool authorization_session_usable(AuthorizationSession& session);

// The connection, the client's identity and its greeting, until `deadline`.
// Exposed for the tests of peers that are not the program's own worker.
struct HandshakeResult {
  std::optional<std::string> failure;  // none: success
  bool timed_out = false;
};
[[nodiscard]] HandshakeResult run_handshake(void* pipe, void* worker_process, std::uint32_t worker_id,
                                            const std::string& nonce, const std::string& application_sid,
                                            std::chrono::steady_clock::time_point deadline);

}  // namespace tv::installation
