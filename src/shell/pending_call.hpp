#pragma once
// One command call from the page, waiting for its answer.
//
// A call carries the command name as sent, the argument object, the label of the
// calling window and the URL its webview showed when it sent the call. It is
// answered exactly once: the first resolve or reject settles the page's call and
// every later answer is ignored. A call dropped without an answer is rejected
// with the shell's own text, so the page never waits for ever.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tv::shell {

class Window;
class AppHandle;

// How a call was settled: `ok` with the answer as compact JSON text, or a
// rejection whose `json` is the rejection value (a JSON string of the text).
struct CallAnswer {
  bool ok = false;
  std::string json;
};

// Delivers the answer to the page; called at most once, from any thread.
using CallResponder = std::function<void(CallAnswer)>;

class PendingCall {
 public:
  // `arguments_json` must hold the argument object as sent; the host checks it is a
  // JSON object before building the call. `url` is empty when it cannot be read.
  PendingCall(std::string command, std::string_view arguments_json, std::string window_label,
              std::optional<std::string> url, CallResponder responder);
  PendingCall(PendingCall&&) noexcept;
  PendingCall& operator=(PendingCall&&) noexcept;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // Rejects the call with `dropped_call_text` if nothing answered it.
  ~PendingCall();

  [[nodiscard]] const std::string& command() const;
  [[nodiscard]] const nlohmann::json& arguments() const;
  [[nodiscard]] const std::string& window_label() const;
  [[nodiscard]] const std::optional<std::string>& url() const;
  // The calling window; only valid once the application delivered the call.
  [[nodiscard]] Window window() const;
  [[nodiscard]] AppHandle app_handle() const;

  // Settles the call with a JSON answer written by the caller (compact text, for
  // example "null"). Returns false, and changes nothing, when the call was
  // already answered.
  bool resolve(std::string json_text);
  // Settles the call with a rejection carrying `text` as a JSON string.
  bool reject(std::string_view text);
  [[nodiscard]] bool answered() const;

  // Used by the application when it hands the call to the command handler.
  void attach(const AppHandle& app);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The shell's refusal texts, filled with the command name as sent.
[[nodiscard]] std::string command_not_found_text(std::string_view command);
[[nodiscard]] std::string dropped_call_text(std::string_view command);

}  // namespace tv::shell
