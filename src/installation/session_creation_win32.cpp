// Creating the authorization session. The launch runs on a thread of its own (no
// operation scope there: its records are process-level) for as long as the consent
// prompt is open; the handshake waits for the pipe's connection and for the
// worker's end at once, in a random order each time, within the handshake limit.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <objbase.h>
#include <shellapi.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

#include "diagnostics/log.hpp"
#include "diagnostics/own_thread.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "installation/installation_settings.hpp"
#include "installation/pipe_frames.hpp"
#include "installation/session_creation.hpp"
#include "installation/worker_arguments.hpp"

namespace tv::installation {
namespace {

using diagnostics::win32::UniqueHandle;

constexpr std::string_view locate_failed_text = "无法定位安装授权组件";
constexpr std::string_view com_failed_text = "无法初始化系统授权组件";
constexpr std::string_view declined_text = "已取消管理员授权，尚未执行安装或配置保存";
constexpr std::string_view no_process_text = "系统未返回安装授权进程";
constexpr std::string_view launch_join_failed_text = "系统授权未完成";
constexpr std::string_view worker_identity_unreadable_text = "授权组件未能以当前账户启动，请使用当前Windows账户的管理员授权";
constexpr std::string_view other_account_text = "请使用当前Windows账户的管理员授权，不支持改用另一管理员账户";
constexpr std::string_view worker_exited_text = "授权组件已退出，未开始安装；请使用当前账户重试管理员授权";
constexpr std::string_view connect_failed_text = "授权连接失败";
constexpr std::string_view identity_mismatch_text = "授权进程身份不匹配";
constexpr std::string_view handshake_failed_text = "授权握手失败";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// 32 bytes from the system generator as 64 lower-case hex digits, or none when the generator
// fails. Callers must stop on none, as both the pipe name and the nonce rest on it.
std::optional<std::string> random_hex_64() {
  unsigned char bytes[32];
  if (BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return std::nullopt;
  std::string hex;
  hex_lower(bytes, sizeof(bytes), hex);
  return hex;
}

std::wstring wide(const std::string& ascii) { return diagnostics::utf8_to_utf16_lossy(ascii); }

struct LaunchInput {
  std::wstring pipe_name;
  std::string nonce;
  std::string sid;
};

// Starts this same executable again through the "runas" verb and returns its process handle, which
// the caller then owns. The call blocks while the consent prompt is open.
std::expected<OwnedHandle, std::string> launch_elevated_worker(const LaunchInput& input) {
  const auto executable = diagnostics::running_executable();
  if (!executable) return fail(locate_failed_text);
  const std::wstring verb = L"runas";
  // The worker gets its arguments by position: pipe name, nonce, this process's id, the user's
  // SID. They are joined without quotes, so none of them may contain a space.
  const std::wstring parameters = L"--installation-worker " + input.pipe_name + L" " + wide(input.nonce) + L" " +
                                  std::to_wstring(GetCurrentProcessId()) + L" " + wide(input.sid);
  // ShellExecuteExW may hand the launch to shell components that need COM on the calling thread.
  // Every successful result, S_FALSE included, has to be balanced by the one CoUninitialize below.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(com));
    diagnostics::log_failure("installation_com", text);
    return fail(com_failed_text);
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS yields the handle that the handshake and the later liveness test wait on.
  // NOASYNC makes the call finish its work before it returns, as this thread has no message loop
  // and ends soon after. NO_UI keeps the shell's own error boxes away; errors go back as text.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb.c_str();
  info.lpFile = executable->c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const BOOL launched = ShellExecuteExW(&info);
  // Read before CoUninitialize, which may change the thread's last error.
  const DWORD error = launched ? ERROR_SUCCESS : GetLastError();
  CoUninitialize();
  // The shell can report success without a process handle, for instance when no new process was
  // started; that case gets a text of its own below.
  if (launched && info.hProcess) return OwnedHandle(info.hProcess);
  if (launched) return fail(no_process_text);
  diagnostics::log_io_failure("installation_uac", diagnostics::os_error(static_cast<std::int32_t>(error)));
  // The code that a declined consent prompt leaves behind, told apart from real launch failures.
  if (error == ERROR_CANCELLED) return fail(declined_text);
  return std::unexpected("无法启动系统授权（错误 " + std::to_string(error) + "）");
}

// On a thread of its own, waited for; an abnormal end is none.
std::optional<std::expected<OwnedHandle, std::string>> blocking_worker_launch(const LaunchInput& input) {
  // Capturing by reference holds because this call returns only after the thread has ended. The
  // outer optional tells of the thread, the inner expected of the launch itself.
  return diagnostics::run_on_own_thread([&] { return launch_elevated_worker(input); });
}

// A poll without waiting. A failed wait counts as ended too, since only WAIT_TIMEOUT proves that
// the process still runs.
bool worker_ended(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

DWORD remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return 0;
  // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a busy loop of zero waits until
  // the deadline.
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

enum class Connection { connected, worker_ended, failed, timed_out };

// The pipe's connection raced against the worker's end, neither first by rule.
Connection wait_for_client(HANDLE pipe, HANDLE process, std::chrono::steady_clock::time_point deadline) {
  // Manual reset, so the signal is still there for GetOverlappedResult after the wait has seen it;
  // an auto-reset event would be consumed by the wait.
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Connection::failed;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (ConnectNamedPipe(pipe, &overlapped)) return Connection::connected;
  const DWORD error = GetLastError();
  // The client came between the pipe's creation and this call. No operation is pending then and
  // the event will not be signalled, so waiting would be wrong.
  if (error == ERROR_PIPE_CONNECTED) return Connection::connected;
  if (error != ERROR_IO_PENDING) return Connection::failed;
  std::minstd_rand order(std::random_device{}());
  for (;;) {
    std::array<HANDLE, 2> handles{event.get(), process};
    // With both handles signalled, the wait reports the lower index. Swapping at random keeps
    // either from always winning, and is why the result is matched by handle below and not by
    // index.
    if (order() & 1) std::swap(handles[0], handles[1]);
    // The worker's end is looked at at least every 50 ms.
    const DWORD wait = std::min<DWORD>(remaining_ms(deadline), 50);
    const DWORD signalled = WaitForMultipleObjects(2, handles.data(), FALSE, wait);
    if (signalled == WAIT_OBJECT_0 || signalled == WAIT_OBJECT_0 + 1) {
      if (handles[signalled - WAIT_OBJECT_0] == process) {
        // `overlapped` and its event live on this stack frame, and the system may write to them
        // until the operation is over. Cancelling only asks for the end; the waiting
        // GetOverlappedResult makes sure of it before the return.
        CancelIoEx(pipe, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        return Connection::worker_ended;
      }
      DWORD ignored = 0;
      return GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) ? Connection::connected : Connection::failed;
    }
    if (signalled == WAIT_FAILED) {
      // A handle that cannot be waited for counts as the worker's end.
      CancelIoEx(pipe, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
      return Connection::worker_ended;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      CancelIoEx(pipe, &overlapped);
      DWORD ignored = 0;
      // The connection may have completed just before the cancel took hold. It then counts as
      // connected, and the greeting's read meets the same deadline.
      if (GetOverlappedResult(pipe, &overlapped, &ignored, TRUE)) return Connection::connected;
      return Connection::timed_out;
    }
  }
}

}  // namespace

std::expected<diagnostics::ProcessIdentity, std::string> application_identity() {
  auto identity = diagnostics::process_identity();
  if (identity) identity->elevated = application_reads_elevated(identity->elevated);
  return identity;
}

std::expected<OwnedHandle, std::string> create_restricted_pipe(const std::wstring& name, const std::string& sid) {
  // "P" keeps inherited entries out, so the two entries listed, full access for SYSTEM and for the
  // given SID, are the whole list.
  const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + wide(sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail(pipe_creation_failed_text);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // One instance, and it must be the first: no other process can serve this name.
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                                 65536, 0, &attributes);
  // The descriptor is needed only while the pipe is created; freeing it here covers success and
  // failure alike.
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return fail(pipe_creation_failed_text);
  return OwnedHandle(pipe);
}

std::expected<void, std::string> verify_worker_identity(std::uint32_t actual, std::uint32_t expected,
                                                        const diagnostics::ProcessIdentity& peer,
                                                        const std::string& application_sid) {
  // Zero is what GetProcessId gives on failure, so it never counts as a match, even when both ids
  // are zero. That matters for the caller that passes the same id twice.
  if (actual == 0 || actual != expected) return fail(identity_mismatch_text);
  // A user without administrator rights can enter another account's credentials at the prompt; the
  // worker then runs elevated but under a different SID, and is refused.
  if (peer.sid != application_sid || !peer.elevated) return fail(other_account_text);
  return {};
}

// Settles who the client is before reading anything it sends, with one deadline for connection and
// greeting. A timeout leaves `failure` empty, so callers must look at `timed_out` before they take
// an empty `failure` for success.
HandshakeResult run_handshake(void* pipe, void* worker_process, std::uint32_t worker_id, const std::string& nonce,
                              const std::string& application_sid, std::chrono::steady_clock::time_point deadline) {
  switch (wait_for_client(pipe, worker_process, deadline)) {
    case Connection::connected: break;
    case Connection::worker_ended: return {std::string(worker_exited_text), false};
    case Connection::failed: return {std::string(connect_failed_text), false};
    case Connection::timed_out: return {std::nullopt, true};
  }
  ULONG client = 0;
  // The access list admits any process of the user, so the client has to be the very process that
  // was launched.
  if (!GetNamedPipeClientProcessId(pipe, &client) || client != worker_id)
    return {std::string(identity_mismatch_text), false};
  const auto identity = diagnostics::process_identity(client);
  if (!identity) return {identity.error(), false};
  if (auto verified = verify_worker_identity(client, worker_id, *identity, application_sid); !verified)
    return {verified.error(), false};
  auto hello = read_hello_frame(pipe, deadline);
  if (!hello) {
    if (hello.error().deadline_passed) return {std::nullopt, true};
    return {hello.error().text, false};
  }
  // The nonce went out on the worker's command line; getting it back ties the greeting to this
  // launch.
  if (hello->nonce != nonce || hello->sid != application_sid) return {std::string(handshake_failed_text), false};
  return {};
}

// Runs in a fixed order: own identity, pipe, launch, worker's identity, handshake. An elevated
// application stops after the first step, with a session that has no worker.
std::expected<AuthorizationSession, std::string> installation_authorization() {
  diagnostics::log_stage("installation_authorization", "started");
  const auto identity = application_identity();
  if (!identity) return std::unexpected(identity.error());
  if (identity->elevated) {
    diagnostics::log_stage("installation_authorization", "already_elevated");
    return AuthorizationSession(AlreadyElevated{});
  }
  // Two independent values: the pipe's name carries one, and the nonce expected in the greeting is
  // the other, so the name gives nothing of it away.
  const auto nonce = random_hex_64();
  const auto digits = random_hex_64();
  if (!nonce || !digits) return fail(pipe_creation_failed_text);
  const std::wstring pipe_name = std::wstring(pipe_name_prefix) + wide(*digits);
  // Made before the launch, so that the pipe already exists when the worker looks for it.
  auto pipe = create_restricted_pipe(pipe_name, identity->sid);
  if (!pipe) return std::unexpected(pipe.error());

  diagnostics::log_stage("installation_helper", "launch_requested");
  auto launched = blocking_worker_launch(LaunchInput{pipe_name, *nonce, identity->sid});
  if (!launched) {
    diagnostics::log_stage("installation_helper", "launch_join_failed");
    return fail(launch_join_failed_text);
  }
  if (!*launched) {
    diagnostics::log_failure("installation_helper", launched->error());
    return std::unexpected(launched->error());
  }
  diagnostics::log_stage("installation_helper", "launched");
  // From here on every failure ends the session (pipe closed, worker waited for and
  // terminated if need be) as the session goes.
  AuthorizationSession session(ElevatedWorker{std::move(**launched), std::move(*pipe)});
  ElevatedWorker& worker = *session.worker();
  const DWORD worker_id = GetProcessId(worker.process.get());
  const auto worker_identity = diagnostics::process_identity(worker_id);
  if (!worker_identity) return fail(worker_identity_unreadable_text);
  // Checked ahead of the handshake: a worker under another account has no entry in the pipe's
  // access list, and would otherwise show up only as an exit or a timeout.
  if (auto verified = verify_worker_identity(worker_id, worker_id, *worker_identity, identity->sid); !verified)
    return std::unexpected(verified.error());

  // Taken only now, so the time the user spends at the consent prompt does not count against the
  // handshake.
  const auto deadline = std::chrono::steady_clock::now() + handshake_limit();
  const auto result =
      run_handshake(worker.pipe->get(), worker.process.get(), worker_id, *nonce, identity->sid, deadline);
  if (result.timed_out) {
    diagnostics::log_stage("installation_authorization", "timeout");
    return fail(handshake_timeout_text);
  }
  if (result.failure) {
    diagnostics::log_failure("installation_authorization", *result.failure);
    return std::unexpected(*result.failure);
  }
  diagnostics::log_stage("installation_authorization", "peer_verified");
  return session;
}

// With a worker, the session lasts as long as that process runs; the pipe is not touched. Without
// one, it rests on this process still reading as elevated.
bool authorization_session_usable(AuthorizationSession& session) {
  if (ElevatedWorker* worker = session.worker()) return worker->process && !worker_ended(worker->process.get());
  const auto identity = application_identity();
  return identity && identity->elevated;
}

}  // namespace tv::installation
