#pragma once
// The elevated installation worker's session: checks of its command line, its
// identity and its parent's, the kill-on-close job, the watchdog on the parent, the
// greeting over the application's pipe, and the serving of requests one at a time.
#include <expected>
#include <string>
#include <vector>

#include <windows.h>

#include "installation/pipe_records.hpp"

namespace tv::installation {

inline constexpr std::string_view session_expired_text = "授权会话已过期";
inline constexpr std::string_view worker_abnormal_text = "安装工作进程异常";

// The whole session; success, or the text of the check or transfer that failed.
[[nodiscard]] std::expected<void, std::string> worker_authorization_session(const std::vector<std::wstring>& arguments);

// An unnamed job whose only limit is kill-on-job-close, with this process in it.
// Its handle is never closed by the worker itself: the process ends with
// ExitProcess and the job goes with the process's last handle.
[[nodiscard]] std::expected<HANDLE, std::string> create_kill_on_close_job();

// The watchdog's body: once the parent has ended, logs it and ends this process
// with exit code 1, after any save in progress has finished or at most the save's
// grace later.
[[noreturn]] void watch_installation_parent(HANDLE parent);

// Serves one request on the thread that calls it.
[[nodiscard]] Reply blocking_worker_request(Request request);

}  // namespace tv::installation
