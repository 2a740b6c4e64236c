#include "app/command_dispatch.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "app/call_threads.hpp"
#include "app/commands_test_seam.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "shell/arguments.hpp"

namespace tv::app {
namespace {

// A body that ends by an exception (it should not) still gets a closing record
// and an answer.
constexpr std::string_view command_fault_text = "本机操作未完成，请重新检查。";

// The shell's refusal when the Runtime a command needs was never registered
// (start-up registers it before any call can arrive).
std::string unmanaged_state_text(std::string_view command) {
  return "Command " + std::string(command) + " cannot run: no Runtime was registered at start-up";
}

CallingWindow calling_window(const shell::PendingCall& call) { return CallingWindow{call.window(), call.url()}; }

std::expected<shutdown::Runtime*, std::string> managed_runtime(const shell::PendingCall& call) {
  shutdown::Runtime* runtime = call.app_handle().try_state<shutdown::Runtime>();
  if (!runtime) return std::unexpected(unmanaged_state_text(call.command()));
  return runtime;
}

// When the system's random generator cannot give the call its operation id the call
// is still answered; no scope exists, so nothing is logged and the body never runs.
constexpr std::string_view operation_id_unavailable_text = "系统随机数生成失败，本次操作未执行，请重试";

// When the system cannot start a thread for the call (no resources left) the call
// is refused at once: at dispatch nothing is logged and the body never runs; for a
// call that waited for the gate, or found no memory for its place in the gate's
// queue, the closing record says `failed`.
constexpr std::string_view call_thread_unavailable_text = "系统资源不足，本次操作未执行，请重试";

void log_closing_record(const CommandResult& result) {
  if (result) diagnostics::log_stage("command", "completed");
  else diagnostics::log_failure("command", result.error());
}

// Steps 2 to 5 of the frame of a command that takes no gate: the scope, the
// opening record, the body, the closing record.
template <class Body>
CommandResult in_frame(std::string_view command, Body&& body) {
  std::optional<diagnostics::OperationScope> scope =
      test_seam::operation_id_fails() ? std::nullopt : diagnostics::try_open_operation_scope(command);
  if (!scope) return std::unexpected(std::string(operation_id_unavailable_text));
  return diagnostics::with_operation_scope(std::move(*scope), [&] {
    diagnostics::log_stage("command", "started");
    CommandResult result = std::unexpected(std::string(command_fault_text));
    try {
      result = body();
    } catch (const std::exception&) {
      result = std::unexpected(std::string(command_fault_text));
    }
    log_closing_record(result);
    return result;
  });
}

void answer(shell::PendingCall& call, const CommandResult& result) {
  if (result) call.resolve(*result);
  else call.reject(result.error());
}

// Collects the window and Runtime, then runs `body(window, runtime)` in the frame.
template <class Body>
void run_with_runtime(shell::PendingCall& call, std::string_view name, Body&& body) {
  const CallingWindow window = calling_window(call);
  auto runtime = managed_runtime(call);
  if (!runtime) {
    call.reject(runtime.error());
    return;
  }
  answer(call, in_frame(name, [&] { return body(window, **runtime); }));
}

// The work of a gated command once the gate is held; the gate is given back when it
// returns.
using GatedWork = std::function<CommandResult(const CallingWindow& window, shutdown::Runtime& runtime)>;

// A gated call from its opening record to its answer. While the call waits for the
// gate, this (with its place in the gate's queue) is all it holds: no thread.
struct GatedCall {
  shell::PendingCall call;
  std::string_view name;
  diagnostics::OperationScope scope;
  CallingWindow window;
  shutdown::Runtime* runtime;
  GatedWork work;
};

// The rest of a call once the gate is its own: back in its scope, the exit check,
// the work, the gate given back, the closing record; then the answer.
void finish_gated(GatedCall& gated, shutdown::GateGuard gate) {
  const CommandResult result = diagnostics::with_operation_scope(std::move(gated.scope), [&] {
    CommandResult outcome = std::unexpected(std::string(command_fault_text));
    try {
      auto entered = shutdown::enter_operation_gate(*gated.runtime, std::move(gate));
      if (!entered) {
        outcome = std::unexpected(entered.error());
      } else {
        const shutdown::GateGuard held = std::move(*entered);
        outcome = gated.work(gated.window, *gated.runtime);
      }
    } catch (const std::exception&) {
      outcome = std::unexpected(std::string(command_fault_text));
    }
    log_closing_record(outcome);
    return outcome;
  });
  answer(gated.call, result);
}

// A gated call the system had no resources for (a thread, a place in the gate's
// queue) is refused, its closing record written in its scope.
void refuse_for_shortage(GatedCall& gated) {
  diagnostics::with_operation_scope(std::move(gated.scope),
                                    [] { diagnostics::log_failure("command", call_thread_unavailable_text); });
  gated.call.reject(call_thread_unavailable_text);
}

// Called by the holder that gives the gate back when the queued call's turn comes:
// the call's work gets a thread of its own now. Without one, the gate goes on to
// the next caller and the call is refused, its closing record written in its scope.
void resume_gated(const std::shared_ptr<GatedCall>& gated, shutdown::GateGuard gate) {
  auto handed = std::make_shared<shutdown::GateGuard>(std::move(gate));
  const bool started = !test_seam::call_thread_fails() &&
                       start_call_thread([gated, handed] { finish_gated(*gated, std::move(*handed)); });
  if (started) return;
  handed->release();
  refuse_for_shortage(*gated);
}

// A command that takes the gate: the frame opens its scope and writes `started`,
// checks the calling window, then takes the gate, or queues for it and lets this
// thread go; the work runs once the gate is the call's.
void run_gated(shell::PendingCall& call, std::string_view name, const CallingWindow& window,
               shutdown::Runtime& runtime, GatedWork work) {
  std::optional<diagnostics::OperationScope> scope =
      test_seam::operation_id_fails() ? std::nullopt : diagnostics::try_open_operation_scope(name);
  if (!scope) {
    call.reject(operation_id_unavailable_text);
    return;
  }
  const std::optional<std::string> refused = diagnostics::with_operation_scope(*scope, [&]() -> std::optional<std::string> {
    diagnostics::log_stage("command", "started");
    // A foreign window never touches the gate.
    if (auto origin = check_window_origin(window); !origin) {
      diagnostics::log_failure("command", origin.error());
      return origin.error();
    }
    return std::nullopt;
  });
  if (refused) {
    call.reject(*refused);
    return;
  }
  auto gated = std::make_shared<GatedCall>(
      GatedCall{std::move(call), name, std::move(*scope), window, &runtime, std::move(work)});
  std::optional<shutdown::GateGuard> gate;
  try {
    if (test_seam::gate_queue_fails()) throw std::bad_alloc();
    gate = shutdown::queue_for_operation_gate(
        runtime, [gated](shutdown::GateGuard granted) { resume_gated(gated, std::move(granted)); });
  } catch (const std::bad_alloc&) {
    // No memory for its place in the queue: the gate is as it was, and the call is
    // refused as one without a thread is.
    refuse_for_shortage(*gated);
    return;
  }
  if (gate) finish_gated(*gated, std::move(*gate));
}

// Collects the window and Runtime, then runs `work` as a gated command.
void run_gated(shell::PendingCall& call, std::string_view name, GatedWork work) {
  const CallingWindow window = calling_window(call);
  auto runtime = managed_runtime(call);
  if (!runtime) {
    call.reject(runtime.error());
    return;
  }
  run_gated(call, name, window, **runtime, std::move(work));
}

}  // namespace

void command_wrapper(CommandId command, shell::PendingCall call) {
  const std::optional<CommandRow> row = [&]() -> std::optional<CommandRow> {
    for (const CommandRow& candidate : command_table)
      if (candidate.id == command) return candidate;
    return std::nullopt;
  }();
  if (!row) return;
  const std::string_view name = row->name;
  switch (command) {
    case CommandId::inspect:
      return run_gated(call, name, companion_inspect);
    case CommandId::inspect_environment:
      return run_gated(call, name, companion_inspect_environment);
    case CommandId::authorize_installation:
      return run_gated(call, name, companion_authorize_installation);
    case CommandId::release_installation_authorization:
      return run_with_runtime(call, name, companion_release_installation_authorization);
    case CommandId::prepare_environment:
      return run_gated(call, name, companion_prepare_environment);
    case CommandId::launch:
      return run_gated(call, name, companion_launch);
    case CommandId::diagnostics:
      return run_gated(call, name, companion_diagnostics);
    case CommandId::import_installer: {
      const shell::AppHandle app = call.app_handle();
      return run_gated(call, name, [app](const CallingWindow& window, shutdown::Runtime& runtime) {
        return companion_import_installer(window, app, runtime);
      });
    }
    case CommandId::list_models: {
      const CallingWindow window = calling_window(call);
      auto api_key = shell::string_argument(call, "apiKey");
      if (!api_key) return (void)call.reject(api_key.error());
      auto route = shell::string_argument(call, "route");
      if (!route) return (void)call.reject(route.error());
      return answer(call, in_frame(name, [&] { return companion_list_models(window, *api_key, *route); }));
    }
    case CommandId::connect_manual: {
      const CallingWindow window = calling_window(call);
      auto runtime = managed_runtime(call);
      if (!runtime) return (void)call.reject(runtime.error());
      auto api_key = shell::string_argument(call, "apiKey");
      if (!api_key) return (void)call.reject(api_key.error());
      auto model_id = shell::string_argument(call, "modelId");
      if (!model_id) return (void)call.reject(model_id.error());
      auto route = shell::string_argument(call, "route");
      if (!route) return (void)call.reject(route.error());
      return run_gated(call, name, window, **runtime,
                       [api_key = std::move(*api_key), model_id = std::move(*model_id), route = std::move(*route)](
                           const CallingWindow& window, shutdown::Runtime& runtime) {
                         return companion_connect_manual(window, runtime, api_key, model_id, route);
                       });
    }
  }
}

bool dispatch_command(shell::PendingCall& call) {
  const std::optional<CommandRow> row = find_command(call.command());
  if (!row) return false;
  // Held here as well as by the thread's work, so that a thread that cannot be
  // started leaves the call to be refused in words the user can act on.
  auto taken = std::make_shared<shell::PendingCall>(std::move(call));
  const bool started =
      !test_seam::call_thread_fails() &&
      start_call_thread([id = row->id, taken] { command_wrapper(id, std::move(*taken)); });
  if (!started) taken->reject(call_thread_unavailable_text);
  return true;
}

}  // namespace tv::app
