// "开始安装": the prepare-environment workflow behind the guard, the gate and a
// usable authorization session, framed by two progress reports of its own and
// answered with a fresh environment snapshot.
#include <optional>
#include <utility>

#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/emit_progress.hpp"
#include "app/environment_snapshot.hpp"
#include "download/prepare_steps.hpp"
#include "installation/elevated_requests.hpp"

namespace tv::app {
namespace {

using std::filesystem::path;

// The workflow's steps: the program's own operations, with the session and the
// environment items bound to this Runtime and this command's window.
download::PrepareSteps command_prepare_steps(const CallingWindow& window, shutdown::Runtime& runtime) {
  const shell::Window target = window.window;
  download::WorkflowProgress progress{
      [target](std::string_view phase, std::string_view message) { emit_progress(target, phase, message); },
      [target](std::string_view phase, std::string_view message, std::uint64_t completed, std::uint64_t total) {
        emit_progress(target, phase, message, ByteCounters{completed, total});
      }};
  download::PrepareSteps steps = download::program_prepare_steps(progress);
  steps.require_authorization_session = [&runtime] { return installation::require_authorization_session(runtime); };
  steps.hand_over_store_installer = [&runtime](const download::StoreInstallerCopy& installer) {
    return installation::hand_over_store_installer(runtime, installer.path, installer.sha256);
  };
  steps.codex_discovery = [] { return codex_discovery(); };
  steps.tool_inspection = [] { return tool_inspection().state; };
  steps.windows_store_status = [] { return windows_store_status().state; };
  steps.deploy_with_authorization = [&runtime](const path& package, const download::Component& component) {
    return installation::deploy_with_authorization(runtime, package, component);
  };
  return steps;
}

}  // namespace

CommandResult companion_prepare_environment(const CallingWindow& window, shutdown::Runtime& runtime) {
  test_seam::reach_work("companion_prepare_environment");
  if (auto session = installation::require_authorization_session(runtime); !session)
    return std::unexpected(session.error());
  emit_progress(window.window, "inspect", "正在检查并部署环境");
  if (auto prepared = download::prepare_environment_workflow(command_prepare_steps(window, runtime)); !prepared)
    return std::unexpected(prepared.error());
  emit_progress(window.window, "complete", "环境部署全部完成，可以连接模型服务");
  auto snapshot = snapshot_inspection();
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot_to_json(*snapshot).dump();
}

}  // namespace tv::app
