#pragma once
// The installation authorization that the application holds: either the process is
// already elevated (requests run in-process), or an elevated worker runs and is
// reached over its pipe. Destroying a session ends it (`end_authorization_session`).
#include <optional>
#include <utility>
#include <variant>

namespace tv::installation {

// An owned Windows handle (a process or a pipe end), closed when its owner goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(void* handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  [[nodiscard]] void* get() const { return handle_; }
  [[nodiscard]] explicit operator bool() const { return handle_ != nullptr; }
  void reset();

 private:
  void* handle_ = nullptr;
};

// Requests run inside the application process.
struct AlreadyElevated {};

// The elevated worker's process and the connected server end of its pipe; the
// pipe is taken out first when the session ends.
struct ElevatedWorker {
  OwnedHandle process;
  std::optional<OwnedHandle> pipe;
  // A `SaveConfiguration` went out and its reply was not read: the worker may be in
  // the middle of the save, which it finishes before it ends. Ending the session
  // then waits up to the save's grace (60 s) instead of 1500 ms before terminating.
  bool save_unfinished = false;
};

class AuthorizationSession {
 public:
  explicit AuthorizationSession(AlreadyElevated kind) : kind_(kind) {}
  explicit AuthorizationSession(ElevatedWorker kind) : kind_(std::move(kind)) {}
  AuthorizationSession(AuthorizationSession&&) noexcept = default;
  AuthorizationSession& operator=(AuthorizationSession&& other) noexcept;
  AuthorizationSession(const AuthorizationSession&) = delete;
  AuthorizationSession& operator=(const AuthorizationSession&) = delete;
  ~AuthorizationSession() { end(); }

  [[nodiscard]] bool already_elevated() const { return std::holds_alternative<AlreadyElevated>(kind_); }
  [[nodiscard]] ElevatedWorker* worker() { return std::get_if<ElevatedWorker>(&kind_); }

 private:
  friend void end_authorization_session(AuthorizationSession session);
  // Closes the pipe; for a worker waits up to 1500 ms (or the save's grace) for it to leave, terminates
  // it with exit code 1 if it still runs, waits up to another 1500 ms and closes
  // its handle. Reports nothing; a moved-from session has nothing left to end.
  void end();

  std::variant<AlreadyElevated, ElevatedWorker> kind_;
};

// Ends a session taken out of its slot; never fails and logs nothing.
void end_authorization_session(AuthorizationSession session);

}  // namespace tv::installation
