#pragma once
// The connection save of "连接服务" through an authorization session the caller
// owns: in this process when it is elevated (no deadline), else one
// `SaveConfiguration` request and its reply over the worker's pipe within 120 s.
// The saver's step records come back to be logged again by the caller.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/event.hpp"
#include "installation/authorization_session.hpp"

namespace tv::installation {

inline constexpr std::string_view save_job_failed_text = "管理员配置工作进程异常";
inline constexpr std::string_view save_timeout_text = "管理员配置保存超时，请导出诊断核对保存结果";
inline constexpr std::string_view save_events_over_limit_text = "管理员配置诊断消息超出限制";

// The Codex home on success. Every event of an accepted outcome is appended to
// `events` in order, also when the outcome carries the saver's error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_connection_through_session(
    AuthorizationSession& session, std::string_view model, std::string_view base_url, std::string_view api_key,
    const std::string& shell_path, std::vector<diagnostics::Event>& events);

}  // namespace tv::installation
