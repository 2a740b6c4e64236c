// "安装本地离线包": the user's own .msix, chosen in the file dialog, staged as a copy
// in `installers`, validated as the official package, deployed through the held
// authorization and found registered; answered with a fresh snapshot. Cancelling
// the dialog changes nothing and answers a fresh snapshot.
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/emit_progress.hpp"
#include "app/environment_snapshot.hpp"
#include "app/file_url.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "installation/elevated_requests.hpp"
#include "windows_app/offline_package.hpp"

namespace tv::app {
namespace {

using std::filesystem::path;

constexpr std::string_view text_selection_unfinished = "文件选择未完成";
constexpr std::string_view text_not_local_file = "请选择本机安装包文件";
constexpr std::string_view text_still_not_registered = "官方应用安装后仍未通过检测，请导出诊断记录后重试";

// The dialog's answer over a one-shot channel; none when the facility dropped the
// completion without calling it (or there is no facility).
std::optional<shell::FileDialogAnswer> ask_for_package(const shell::AppHandle& app) {
  shell::FileDialogFacility* dialog = app.dialog();
  if (!dialog) return std::nullopt;
  // The promise lives in the completion; a completion destroyed uncalled breaks it.
  auto channel = std::make_shared<std::promise<shell::FileDialogAnswer>>();
  std::future<shell::FileDialogAnswer> answer = channel->get_future();
  struct Sender {
    std::shared_ptr<std::promise<shell::FileDialogAnswer>> promise;
    void operator()(shell::FileDialogAnswer value) const {
      try {
        promise->set_value(std::move(value));
      } catch (const std::future_error&) {
        // Answered twice: the first answer stands.
      }
    }
  };
  dialog->pick_file(shell::FileDialogRequest{"选择官方 Codex 离线包", {{"Codex 安装包", {"msix"}}}, std::nullopt},
                    Sender{std::move(channel)});
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

CommandResult fresh_snapshot() {
  auto snapshot = snapshot_inspection();
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot_to_json(*snapshot).dump();
}

}  // namespace

CommandResult companion_import_installer(const CallingWindow& window, const shell::AppHandle& app,
                                         shutdown::Runtime& runtime) {
  test_seam::reach_work("companion_import_installer");
  if (auto session = installation::require_authorization_session(runtime); !session)
    return std::unexpected(session.error());

  const std::optional<shell::FileDialogAnswer> answer = ask_for_package(app);
  if (!answer) return std::unexpected(std::string(text_selection_unfinished));
  if (std::holds_alternative<shell::DialogCancelled>(*answer)) {
    diagnostics::log_stage("offline_package_selection", "cancelled");
    return fresh_snapshot();
  }
  path chosen;
  if (const auto* url = std::get_if<shell::DialogUrl>(&*answer)) {
    auto local = file_url_to_path(url->url);
    if (!local) return std::unexpected(std::string(text_not_local_file));
    chosen = std::move(*local);
  } else {
    chosen = std::get<path>(*answer);
  }
  diagnostics::log_stage("offline_package_selection", "completed");
  emit_progress(window.window, "verify", "正在验证已下载的离线包");

  auto data = diagnostics::data_directory();
  if (!data) return std::unexpected(data.error());
  auto staged = windows_app::official_offline_copy(*data, chosen);
  if (!staged) return std::unexpected(staged.error());
  auto component = windows_app::official_offline_validation(*staged);
  if (!component) return std::unexpected(component.error());

  emit_progress(window.window, "install", "正在安装并核验官方应用");
  if (auto deployed = installation::deploy_with_authorization(runtime, *staged, *component); !deployed)
    return std::unexpected(deployed.error());

  // Until Windows reports the app, the copy stays in `installers` for a retry.
  auto found = codex_discovery();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(text_still_not_registered));
  // Found: the copy has served its purpose. It is removed so that imports do not
  // pile up copies of up to 2 GiB in `installers`; a failed removal changes nothing
  // for the user and is only recorded.
  std::error_code removal;
  if (!std::filesystem::remove(*staged, removal) || removal)
    diagnostics::log_stage("offline_package_cleanup", "failed");
  emit_progress(window.window, "verify", "安装步骤已结束，正在重新检查环境");
  return fresh_snapshot();
}

}  // namespace tv::app
