/*
 * Keeps a call's data and its responder in one heap-allocated State, so moving a PendingCall moves
 * only a pointer and leaves the source empty. Resolving, rejecting, destroying and overwriting a
 * call all settle it through State::answer, where an atomic flag lets only the first answer reach
 * the responder.
 */
#include "shell/pending_call.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <utility>

#include "shell/application.hpp"

namespace tv::shell {

struct PendingCall::State {
  std::string command;
  nlohmann::json arguments;
  std::string window_label;
  std::optional<std::string> url;
  CallResponder responder;
  std::atomic<bool> answered{false};
  AppHandle app;

  bool answer(CallAnswer value) {
    // exchange returns the old value, so of two threads answering at once exactly one sees false
    // and goes on to touch the responder.
    if (answered.exchange(true)) return false;
    if (responder) {
      // The responder is used once and let go, with whatever it holds.
      auto respond = std::move(responder);
      respond(std::move(value));
    }
    return true;
  }
};

PendingCall::PendingCall(std::string command, std::string_view arguments_json, std::string window_label,
                         std::optional<std::string> url, CallResponder responder)
    : state_(std::make_unique<State>()) {
  state_->command = std::move(command);
  // With exceptions off, text that does not parse gives a discarded value, replaced below by an
  // empty object; valid JSON of another kind, such as [1], is kept as it is.
  state_->arguments = nlohmann::json::parse(arguments_json, nullptr, /*allow_exceptions=*/false);
  if (state_->arguments.is_discarded()) state_->arguments = nlohmann::json::object();
  state_->window_label = std::move(window_label);
  state_->url = std::move(url);
  state_->responder = std::move(responder);
}

// Defaulted here because State is complete only in this file.
PendingCall::PendingCall(PendingCall&&) noexcept = default;

PendingCall& PendingCall::operator=(PendingCall&& other) noexcept {
  // Without this check a self-move would reject a call that is still waiting.
  if (this != &other) {
    // Answered like a destroyed call, with the same replacing JSON text: a command
    // name that is not UTF-8 must not throw here.
    if (state_ && !state_->answered.load()) reject(dropped_call_text(state_->command));
    state_ = std::move(other.state_);
  }
  return *this;
}

PendingCall::~PendingCall() {
  if (state_ && !state_->answered.load()) reject(dropped_call_text(state_->command));
}

// The accessors down to app_handle dereference state_ unchecked, so they must not be called on a
// moved-from call.
const std::string& PendingCall::command() const { return state_->command; }
const nlohmann::json& PendingCall::arguments() const { return state_->arguments; }
const std::string& PendingCall::window_label() const { return state_->window_label; }
const std::optional<std::string>& PendingCall::url() const { return state_->url; }
Window PendingCall::window() const { return Window(state_->app, state_->window_label); }
AppHandle PendingCall::app_handle() const { return state_->app; }

bool PendingCall::resolve(std::string json_text) {
  return state_ && state_->answer({true, std::move(json_text)});
}

bool PendingCall::reject(std::string_view text) {
  // Invalid UTF-8 in a text is replaced rather than failing the answer.
  return state_ &&
         state_->answer({false, nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// A moved-from call counts as answered.
bool PendingCall::answered() const { return !state_ || state_->answered.load(); }

void PendingCall::attach(const AppHandle& app) {
  if (state_) state_->app = app;
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string dropped_call_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without an answer";
}

}  // namespace tv::shell
