// The worker's session. It runs on the process's main thread; each request runs on
// a thread of its own that the session waits for, and nothing is read from the pipe
// meanwhile. The watchdog is a thread that only waits for the parent.
#include <windows.h>
#include <shellapi.h>

#include <thread>

#include "diagnostics/log.hpp"
#include "diagnostics/own_thread.hpp"
#include "diagnostics/process_identity.hpp"
#include "diagnostics/win32_handle.hpp"
#include "installation/deploy_handler.hpp"
#include "installation/installation_settings.hpp"
#include "installation/pipe_frames.hpp"
#include "installation/save_handler.hpp"
#include "installation/worker_arguments.hpp"
#include "installation/worker_entry.hpp"
#include "installation/worker_session.hpp"

namespace tv::installation {
namespace {

using diagnostics::win32::UniqueHandle;

constexpr std::string_view job_create_failed_text = "无法建立安装进程清理边界";
constexpr std::string_view job_limit_failed_text = "无法限制安装子进程生命周期";
constexpr std::string_view not_current_user_text = "授权必须使用当前Windows用户";
constexpr std::string_view parent_unwatchable_text = "无法监视授权父进程";
constexpr std::string_view pipe_unavailable_text = "授权管道不可用";
constexpr std::string_view parent_mismatch_text = "授权父进程不匹配";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

std::vector<std::wstring> process_arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(list[i]);
  LocalFree(list);
  return arguments;
}

// Opens the client end of the pipe; an open failure is logged and becomes its text.
std::expected<UniqueHandle, std::string> map_pipe_error(HANDLE opened) {
  if (opened != INVALID_HANDLE_VALUE) return UniqueHandle(opened);
  diagnostics::log_io_failure("installation_ipc", diagnostics::win32::last_error());
  return fail(pipe_unavailable_text);
}

std::string frame_text(const FrameFailure& failure) {
  return failure.deadline_passed ? std::string(session_expired_text) : failure.text;
}

// Requests until the application closes the pipe, the wait for one passes its
// limit, or a transfer fails.
std::expected<void, std::string> serve_requests(HANDLE pipe) {
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + worker_idle_limit();
    auto read = read_request_frame(pipe, deadline);
    if (!read) return std::unexpected(frame_text(read.error()));
    if (!read->has_value()) {
      diagnostics::log_stage("authorization_session", "closed");
      return {};
    }
    auto reply = diagnostics::run_on_own_thread([&] { return blocking_worker_request(std::move(**read)); });
    if (!reply) return fail(worker_abnormal_text);
    if (!reply->error) diagnostics::log_stage("authorization_worker_request", "completed");
    else diagnostics::log_failure("authorization_worker_request", *reply->error);
    if (auto written = write_frame(pipe, *reply); !written) return std::unexpected(frame_text(written.error()));
  }
}

}  // namespace

std::expected<HANDLE, std::string> create_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return fail(job_create_failed_text);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);  // this process is not in it yet
    return fail(job_limit_failed_text);
  }
  if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);  // the assignment failed, so this process is not in it
    return fail(job_limit_failed_text);
  }
  return job;
}

void watch_installation_parent(HANDLE parent) {
  WaitForSingleObject(parent, INFINITE);
  diagnostics::log_process_exit("installation_parent_exit", 1, false);
  // A save that has begun may finish (its undo included) before the process ends,
  // within the grace the application itself gives a running save; one that hangs
  // does not keep an elevated worker alive without its parent.
  auto save = wait_for_running_save(save_exit_grace());
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

Reply blocking_worker_request(Request request) {
  if (auto* deploy = std::get_if<DeploymentRequest>(&request)) {
    auto deployed = installation_package_lock(*deploy);
    return Reply{deployed ? std::nullopt : std::optional<std::string>(deployed.error()), {}};
  }
  return save_connection_admin(std::move(std::get<ConfigurationRequest>(request)));
}

std::expected<void, std::string> worker_authorization_session(const std::vector<std::wstring>& arguments) {
  auto parsed = parse_worker_arguments(arguments);
  if (!parsed) return std::unexpected(parsed.error());
  // The job's handle stays open until the process ends (see create_kill_on_close_job).
  auto job = create_kill_on_close_job();
  if (!job) return std::unexpected(job.error());

  auto own = diagnostics::process_identity();
  if (!own) return std::unexpected(own.error());
  if (!own->elevated || own->sid != parsed->sid) return fail(not_current_user_text);
  auto parent_identity = diagnostics::process_identity(parsed->parent_process_id);
  if (!parent_identity) return std::unexpected(parent_identity.error());
  if (worker_parent_sid_as_read(parent_identity->sid) != own->sid) return fail(not_current_user_text);

  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parsed->parent_process_id);
  if (!parent) return fail(parent_unwatchable_text);
  // No request is served without the watchdog. It runs until the process ends and
  // is never joined, but not detached either (winpthreads can hand a detached
  // thread's record to a thread started later, losing that thread's argument): its
  // std::thread is kept joinable and deliberately never destroyed, since the worker
  // ends with ExitProcess or the watchdog's own TerminateProcess, where no join returns.
  try {
    static_cast<void>(new std::thread(watch_installation_parent, parent));
  } catch (...) {
    CloseHandle(parent);
    return fail(parent_unwatchable_text);
  }

  auto pipe = map_pipe_error(CreateFileW(parsed->pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) return std::unexpected(pipe.error());
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe->get(), &server) || server != parsed->parent_process_id)
    return fail(parent_mismatch_text);

  before_worker_greeting();
  if (auto greeted = write_frame(pipe->get(), Hello{parsed->nonce, own->sid}); !greeted)
    return std::unexpected(frame_text(greeted.error()));
  return serve_requests(pipe->get());
}

void installation_worker_entry() {
  const auto arguments = process_arguments();
  if (arguments.size() < 2 || arguments[1] != worker_argument) return;
  auto session = worker_authorization_session(arguments);
  if (!session) diagnostics::log_failure("installation_worker", session.error());
  const int code = session ? 0 : 1;
  diagnostics::log_process_exit("installation_worker", code, session.has_value());
  // The last record is written; ending the process closes the job's last handle,
  // which ends every process still in it. A worker never relies on its standard
  // streams; nothing is written to them.
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace tv::installation
