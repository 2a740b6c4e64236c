// `companion_launch`: a fresh snapshot must show everything ready; then, on the
// blocking pool inside the command's scope, the official app must be installed and
// not running, and Windows is asked to start it.
#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/emit_progress.hpp"
#include "app/environment_snapshot.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "windows_activation/activation.hpp"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
namespace dg = tv::diagnostics;

bool ready(const StatusItem& item) { return item.state == "ready"; }

// An absent windows_store item does not block the launch; a present one must be ready like the
// other four.
bool launch_ready(const EnvironmentSnapshot& snapshot) {
  return ready(snapshot.codex) && ready(snapshot.tools) && ready(snapshot.configuration) && ready(snapshot.service) &&
         (!snapshot.windows_store || ready(*snapshot.windows_store));
}

}  // namespace

// Work must return a std::expected whose error can be built from the pool's error text, as both
// kinds of failure leave through the same value.
template <class Work>
auto run_blocking_stage(std::string_view stage, Work&& work) -> std::invoke_result_t<Work&> {
  dg::log_stage(stage, "started");
  auto result = dg::spawn_blocking_in_scope(std::forward<Work>(work), text_background_task_failed);
  // Two layers are folded into one: the outer result tells whether the pool ran the work, the
  // inner one what the work answered.
  std::invoke_result_t<Work&> value = result ? std::move(*result) : std::unexpected(result.error());
  if (value) dg::log_stage(stage, "completed");
  else dg::log_failure(stage, value.error());
  return value;
}

// Succeeds with the app's path when it is installed and not running. The discovery result is an
// optional inside an expected, hence the separate tests for a failed search and for nothing found.
std::expected<fs::path, std::string> check_codex_idle() {
  auto found = codex_discovery();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("未发现官方 Codex"));
  auto running = windows_activation::official_app_running(**found);
  if (!running) return std::unexpected(running.error());
  if (*running) return std::unexpected(std::string("官方 Codex 正在运行；如刚修改连接，请保存任务并重新打开官方 Codex"));
  return std::move(**found);
}

CommandResult companion_launch(const CallingWindow& window, shutdown::Runtime&) {
  test_seam::reach_work("companion_launch");
  emit_progress(window.window, "launch-check", "正在检查官方 Codex、工具和已保存配置");
  {
    // The block ends the snapshot's life before the blocking stages begin.
    auto snapshot = current_snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!launch_ready(*snapshot)) return std::unexpected(std::string("请先完成环境和连接配置"));
  }
  // launch_ready does not look at whether the app is running, so this stage must come before
  // activation; it also supplies the path to start.
  auto path = run_blocking_stage("launch_preflight", [] { return check_codex_idle(); });
  if (!path) return std::unexpected(path.error());
  emit_progress(window.window, "launch-open", "正在向系统提交官方 Codex 启动请求");
  // The lambda borrows path, which outlives the call because run_blocking_stage returns with the
  // finished result.
  auto launched = run_blocking_stage("launch_activation", [&] { return windows_activation::launch_official_app(*path); });
  if (!launched) return std::unexpected(launched.error());
  emit_progress(window.window, "launch-complete", "系统已接受官方 Codex 启动请求，请等待应用窗口打开");
  // Success carries no data, so the answer is the JSON text null.
  return std::string("null");
}

}  // namespace tv::app
