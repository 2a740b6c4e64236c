#pragma once
// The application's side of the privileged requests: the test of a held session,
// one `Deploy` over a session (in process when the application is elevated, else
// over the pipe under its deadline), the deployment through the session held in
// `Runtime`, and one `SaveConfiguration` over a session. Every exchange has one
// owner of the session and is one request followed by one reply.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/event.hpp"
#include "download/manifest.hpp"
#include "installation/authorization_session.hpp"
#include "installation/pipe_records.hpp"
#include "shutdown/runtime.hpp"

namespace tv::diagnostics {
class OperationLog;
}

namespace tv::installation {

inline constexpr std::string_view session_invalid_text = "安装授权已失效或尚未完成，请重新点击开始安装并授权";
inline constexpr std::string_view session_ended_text = "安装授权已结束，请重新开始安装";
inline constexpr std::string_view request_timeout_text = "安装授权会话超时，请重新检查后重试";

[[nodiscard]] std::expected<void, std::string> require_authorization_session(shutdown::Runtime& runtime);

// Deploys an official package expected to be `component` (its `sha256` is sent).
[[nodiscard]] std::expected<void, std::string> deploy_with_authorization(shutdown::Runtime& runtime,
                                                                         const std::filesystem::path& path,
                                                                         const download::Component& component);

// The caller holds the session exclusively for the whole call and decides about it
// afterwards.
[[nodiscard]] std::expected<void, std::string> installation_deploy_request(const std::filesystem::path& path,
                                                                           const std::string& sha256,
                                                                           AuthorizationSession& session,
                                                                           bool microsoft_store);

// One save over a session the caller owns: the worker's events come back (more than
// 256 is a failure) and, with `relog`, are logged again under that operation with
// their own times. A failure text is the reply's error or the transfer's.
struct SaveOutcome {
  std::optional<std::string> error;
  std::vector<diagnostics::Event> events;
};
[[nodiscard]] SaveOutcome save_configuration_request(AuthorizationSession& session, ConfigurationRequest request,
                                                     diagnostics::OperationLog* relog);

}  // namespace tv::installation
