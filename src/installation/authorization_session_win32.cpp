// Ending an authorization session: the pipe first, then the worker process.
#include <windows.h>

#include "installation/authorization_session.hpp"
#include "installation/installation_settings.hpp"

namespace tv::installation {
namespace {

constexpr DWORD worker_exit_wait_ms = 1500;

}  // namespace

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void OwnedHandle::reset() {
  if (void* handle = std::exchange(handle_, nullptr)) CloseHandle(handle);
}

AuthorizationSession& AuthorizationSession::operator=(AuthorizationSession&& other) noexcept {
  if (this != &other) {
    end();
    kind_ = std::move(other.kind_);
  }
  return *this;
}

void AuthorizationSession::end() {
  ElevatedWorker* worker = std::get_if<ElevatedWorker>(&kind_);
  if (!worker) return;
  // Closing the pipe tells the worker to finish.
  if (worker->pipe) {
    worker->pipe->reset();
    worker->pipe.reset();
  }
  if (!worker->process) return;
  HANDLE process = worker->process.get();
  const DWORD first_wait =
      worker->save_unfinished ? static_cast<DWORD>(save_exit_grace().count()) : worker_exit_wait_ms;
  if (WaitForSingleObject(process, first_wait) == WAIT_TIMEOUT) {
    // Whether the terminate call succeeds is not looked at.
    TerminateProcess(process, 1);
    WaitForSingleObject(process, worker_exit_wait_ms);
  }
  worker->process.reset();
}

void end_authorization_session(AuthorizationSession session) { session.end(); }

}  // namespace tv::installation
