/*
 * Guards the authorization session held in `Runtime` and carries a `Deploy` to the elevated
 * handler. The package and Store calls both go through deploy_through_held_session, which locks
 * the slot, runs the request and empties the slot on failure. The request runs
 * installation_package_lock in this process when the session has no worker pipe; otherwise it
 * sends one frame and reads one reply. installation_deploy_request never ends the session itself,
 * so whoever calls it must do so after a failure.
 */
#include "installation/elevated_requests.hpp"

#include "diagnostics/log.hpp"
#include "diagnostics/own_thread.hpp"
#include "installation/deploy_handler.hpp"
#include "installation/installation_settings.hpp"
#include "installation/pipe_frames.hpp"
#include "installation/session_creation.hpp"
#include "installation/worker_session.hpp"

namespace tv::installation {
namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The in-process handler on a thread of its own (no operation scope there: its
// records are process-level); none when that thread ended abnormally.
std::optional<std::expected<void, std::string>> blocking_package_deployment(const DeploymentRequest& request) {
  return diagnostics::run_on_own_thread([&] { return installation_package_lock(request); });
}

}  // namespace

std::expected<void, std::string> require_authorization_session(shutdown::Runtime& runtime) {
  auto slot = runtime.installation_session.lock();
  if (*slot && authorization_session_usable(**slot)) return {};
  // std::exchange leaves the slot truly empty; a plain move out of it would leave an optional that
  // still holds a moved-from session. An empty slot comes here too and gets the same text, with
  // nothing to end.
  std::optional<AuthorizationSession> stale = std::exchange(*slot, std::nullopt);
  if (stale) end_authorization_session(std::move(*stale));
  return fail(session_invalid_text);
}

namespace {

// One `Deploy` through the session in `Runtime`, whose lock is held until the reply;
// a failed request ends the session while the lock is still held.
std::expected<void, std::string> deploy_through_held_session(shutdown::Runtime& runtime,
                                                             const std::filesystem::path& path,
                                                             const std::string& sha256, bool microsoft_store) {
  auto slot = runtime.installation_session.lock();
  if (!*slot) return fail(session_ended_text);
  auto deployed = installation_deploy_request(path, sha256, **slot, microsoft_store);
  if (!deployed) {
    // A refusal reported by the handler ends the session just as a timeout or a broken pipe does.
    // After a timeout a late reply could still arrive, and a next request on the same pipe might
    // take it for its own.
    std::optional<AuthorizationSession> failed = std::exchange(*slot, std::nullopt);
    end_authorization_session(std::move(*failed));
  }
  return deployed;
}

}  // namespace

std::expected<void, std::string> deploy_with_authorization(shutdown::Runtime& runtime, const std::filesystem::path& path,
                                                           const download::Component& component) {
  return deploy_through_held_session(runtime, path, component.sha256, false);
}

std::expected<void, std::string> hand_over_store_installer(shutdown::Runtime& runtime, const std::filesystem::path& path,
                                                           const std::string& sha256) {
  return deploy_through_held_session(runtime, path, sha256, true);
}

std::expected<void, std::string> installation_deploy_request(const std::filesystem::path& path,
                                                             const std::string& sha256, AuthorizationSession& session,
                                                             bool microsoft_store) {
  diagnostics::log_stage("installation_deploy_request", "started");
  DeploymentRequest request{path, sha256, microsoft_store};
  ElevatedWorker* worker = session.worker();
  if (!worker || !worker->pipe) {
    // The outer optional tells whether the thread finished, the inner result is the handler's own
    // answer.
    auto result = blocking_package_deployment(std::move(request));
    if (!result) return fail(worker_abnormal_text);
    return *result;
  }
  // One deadline covers both directions: with a limit of 1800 s, a send that takes 10 s leaves
  // 1790 s for the reply.
  const auto deadline = std::chrono::steady_clock::now() + deploy_reply_limit();
  void* pipe = worker->pipe->get();
  if (auto sent = send_request_frame(pipe, Request(std::move(request)), deadline); !sent) {
    if (sent.error().deadline_passed) {
      diagnostics::log_stage("installation_deploy_reply", "timeout");
      return fail(request_timeout_text);
    }
    diagnostics::log_failure("installation_deploy_request", sent.error().text);
    return std::unexpected(sent.error().text);
  }
  diagnostics::log_stage("installation_deploy_request", "sent");
  // Reached only after the whole request was sent. An error here is a failed exchange; a refusal
  // by the handler arrives as a successful read whose `error` is set.
  auto reply = read_reply_frame(pipe, deadline);
  if (!reply) {
    if (reply.error().deadline_passed) {
      diagnostics::log_stage("installation_deploy_reply", "timeout");
      return fail(request_timeout_text);
    }
    diagnostics::log_failure("installation_deploy_reply", reply.error().text);
    return std::unexpected(reply.error().text);
  }
  // A deployment's events are not logged here.
  if (reply->error) {
    diagnostics::log_failure("installation_deploy_reply", *reply->error);
    return std::unexpected(*reply->error);
  }
  diagnostics::log_stage("installation_deploy_reply", "completed");
  return {};
}

}  // namespace tv::installation
