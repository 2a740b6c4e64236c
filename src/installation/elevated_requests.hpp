#pragma once
// The application's side of the privileged requests: the test of a held session,
// one `Deploy` over a session (in process when the application is elevated, else
// over the pipe under its deadline) and the deployment through the session held in
// `Runtime`. Every exchange has one owner of the session and is one request
// followed by one reply. (The connection save's `SaveConfiguration` is sent by
// save_through_session.hpp under the same rules.)
#include <expected>
#include <filesystem>
#include <string>

#include "download/manifest.hpp"
#include "installation/authorization_session.hpp"
#include "shutdown/runtime.hpp"

namespace tv::installation {

inline constexpr std::string_view session_invalid_text = "安装授权已失效或尚未完成，请重新点击开始安装并授权";
inline constexpr std::string_view session_ended_text = "安装授权已结束，请重新开始安装";
inline constexpr std::string_view request_timeout_text = "安装授权会话超时，请重新检查后重试";

[[nodiscard]] std::expected<void, std::string> require_authorization_session(shutdown::Runtime& runtime);

// Deploys an official package expected to be `component` (its `sha256` is sent).
// Like the Store hand-over below: "安装授权已结束，请重新开始安装" when the slot is
// empty, and a failed request ends the session and empties the slot before its
// text comes back, so the next privileged step needs a new authorization.
[[nodiscard]] std::expected<void, std::string> deploy_with_authorization(shutdown::Runtime& runtime,
                                                                         const std::filesystem::path& path,
                                                                         const download::Component& component);

// Hands the staged Microsoft Store installer (its path and digest) to the elevated
// side for the Store repair, through the session held in `Runtime`.
[[nodiscard]] std::expected<void, std::string> hand_over_store_installer(shutdown::Runtime& runtime,
                                                                         const std::filesystem::path& path,
                                                                         const std::string& sha256);

// The caller holds the session exclusively for the whole call and decides about it
// afterwards.
[[nodiscard]] std::expected<void, std::string> installation_deploy_request(const std::filesystem::path& path,
                                                                           const std::string& sha256,
                                                                           AuthorizationSession& session,
                                                                           bool microsoft_store);

}  // namespace tv::installation
