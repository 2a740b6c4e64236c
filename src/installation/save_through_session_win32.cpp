/*
 * Checks the connection fields, finds the Codex home and packs both into one ConfigurationRequest.
 * The session then decides the way: over the worker's pipe when it holds one, else in this
 * process. Both ways end in the same Outcome, so the event limit, the handing over of the events
 * and the saver's error are dealt with once, after them.
 */
#include "installation/save_through_session.hpp"

#include <chrono>
#include <utility>

#include "config/codex_home.hpp"
#include "config/config_files.hpp"
#include "installation/installation_settings.hpp"
#include "installation/pipe_frames.hpp"
#include "installation/save_handler.hpp"

namespace tv::installation {
namespace {

// `error` is what the saver itself reported. A save that gave no reply at all is the unexpected
// side of the functions below, and then there are no events either.
struct Outcome {
  std::optional<std::string> error;
  std::vector<diagnostics::Event> events;
};

// The in-process save on a thread of its own, waited for without a deadline.
std::expected<Outcome, std::string> save_in_process(ConfigurationRequest request) {
  std::optional<Reply> reply = blocking_save_connection_admin(std::move(request));
  if (!reply) return std::unexpected(std::string(save_job_failed_text));
  return Outcome{std::move(reply->error), std::move(reply->events)};
}

// One request and its reply under one deadline set before the request is written.
std::expected<Outcome, std::string> save_over_pipe(ElevatedWorker& worker, ConfigurationRequest request) {
  // Writing and reading share this one point in time: with 120 s, a write that takes 5 s leaves
  // 115 s for the reply.
  const auto deadline = std::chrono::steady_clock::now() + save_reply_limit();
  void* pipe = worker.pipe->get();
  // Until the reply is read, the worker may be in the middle of the save.
  worker.save_unfinished = true;
  Request message(std::move(request));
  auto sent = send_request_frame(pipe, message, deadline);
  // Wiped before the result of the send is looked at, so the failure return below leaves no key in
  // the message either.
  std::get<ConfigurationRequest>(message).wipe_secrets();
  if (!sent) return std::unexpected(sent.error().deadline_passed ? std::string(save_timeout_text) : sent.error().text);
  auto reply = read_reply_frame(pipe, deadline);
  if (!reply) return std::unexpected(reply.error().deadline_passed ? std::string(save_timeout_text) : reply.error().text);
  // Reached only with a whole reply in hand, also one that carries an error. Both returns above
  // leave the flag set, since the save's result is then unknown.
  worker.save_unfinished = false;
  return Outcome{std::move(reply->error), std::move(reply->events)};
}

}  // namespace

std::expected<std::filesystem::path, std::string> save_connection_through_session(
    AuthorizationSession& session, std::string_view model, std::string_view base_url, std::string_view api_key,
    const std::string& shell_path, std::vector<diagnostics::Event>& events) {
  if (auto valid = config::validate_connection_request(model, base_url, api_key, shell_path); !valid)
    return std::unexpected(valid.error());
  auto home = config::codex_home();
  if (!home) return std::unexpected(home.error());

  ConfigurationRequest request{*home, std::string(model), std::string(base_url), std::string(api_key), shell_path};
  ElevatedWorker* worker = session.worker();
  auto outcome = (worker && worker->pipe) ? save_over_pipe(*worker, std::move(request))
                                          : save_in_process(std::move(request));
  if (!outcome) return std::unexpected(outcome.error());
  // Tested before the first event is moved, so an outcome over the limit leaves the caller's
  // `events` as they were.
  if (outcome->events.size() > max_reply_events) return std::unexpected(std::string(save_events_over_limit_text));
  for (diagnostics::Event& event : outcome->events) events.push_back(std::move(event));
  if (outcome->error) return std::unexpected(*outcome->error);
  return *home;
}

}  // namespace tv::installation
