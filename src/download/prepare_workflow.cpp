#include "download/prepare_workflow.hpp"

#include <utility>

namespace tv::download {
namespace {

using std::filesystem::path;

// Phases 1 and 2: Microsoft Store checked, repaired through the session when it is
// not healthy, then checked again.
StepDone store_phase(const PrepareSteps& steps, const path& data) {
  steps.progress("inspect", "正在检查 Microsoft Store 与系统安装服务");
  auto facts = steps.store_inspection();
  if (!facts) return std::unexpected(facts.error());
  if (windows_store::store_healthy(*facts)) return {};

  // The session test comes before the policy and service test, so an ended
  // session is what the user is told about.
  if (auto session = steps.require_authorization_session(); !session) return session;
  bool service_missing = false;
  for (const windows_store::Service& service : facts->services) service_missing |= !service.present;
  if (facts->blocked_by_policy || service_missing) return std::unexpected(windows_store::store_status_message(*facts));

  steps.progress("download", "正在准备内置 Microsoft Store 安装程序");
  auto installer = steps.acquire_store_installer(data);
  if (!installer) return std::unexpected(installer.error());
  steps.progress("install", "正在静默补装 Microsoft Store 并修复依赖服务");
  if (auto handed = steps.hand_over_store_installer(*installer); !handed) return handed;

  steps.progress("verify", "正在复查 Microsoft Store 注册与依赖服务");
  auto again = steps.store_inspection();
  if (!again) return std::unexpected(again.error());
  if (!windows_store::store_healthy(*again)) return std::unexpected(windows_store::store_status_message(*again));
  return {};
}

// Phase 5: the official package from the mirror, validated, deployed, and found
// registered afterwards. A package that fails validation has its completion record
// reset so that the next run downloads it again.
StepDone codex_phase(const PrepareSteps& steps, const path& data) {
  steps.progress("download", "正在从镜像下载 Codex 离线包");
  auto package = steps.download_from_mirror(data);
  if (!package) return std::unexpected(package.error());

  steps.progress("verify", "正在验证离线包签名、版本和系统要求");
  auto component = steps.official_offline_validation(*package);
  if (!component) {
    if (auto reset = steps.reset_mirror_completion(data); !reset) return reset;
    return std::unexpected(component.error());
  }

  steps.progress("install", "正在静默安装官方 Codex");
  if (auto deployed = steps.deploy_with_authorization(*package, *component); !deployed) return deployed;

  steps.progress("verify", "正在复查官方应用注册");
  auto found = steps.codex_discovery();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(text_codex_still_missing));
  return {};
}

// Phase 6: every item ready again, then the tool directories on the user's Path.
StepDone final_check(const PrepareSteps& steps, const path& data) {
  steps.progress("verify", "正在复查全部环境组件");
  auto found = steps.codex_discovery();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(text_not_ready));
  if (status_not_ready(steps.tool_inspection())) return std::unexpected(std::string(text_not_ready));
  if (status_not_ready(steps.windows_store_status())) return std::unexpected(std::string(text_not_ready));

  steps.log_persistent_tool_path("started");
  if (auto persisted = steps.persist_tool_directories(data); !persisted) return persisted;
  steps.log_persistent_tool_path("completed");
  return {};
}

}  // namespace

bool status_not_ready(std::string_view state) { return state != "ready"; }

std::expected<ReleaseManifest, std::string> obtain_resource_manifest(const PrepareSteps& steps) {
  const std::optional<path> executable = steps.executable_path();
  if (!executable) return std::unexpected(std::string(text_program_folder_unknown));
  if (!executable->has_parent_path() || executable->parent_path() == *executable)
    return std::unexpected(std::string(text_program_folder_invalid));
  const path program_folder = executable->parent_path();

  steps.log_stage("manifest_bundle", "started");
  auto delivered = steps.read_delivered_manifest(program_folder);
  if (!delivered) return std::unexpected(delivered.error());
  if (*delivered) {
    // The data directory is looked up again here, as a staging of its own.
    auto staging_data = steps.data_directory();
    if (!staging_data) return std::unexpected(staging_data.error());
    if (auto staged = steps.stage_delivered_components(program_folder, *staging_data, **delivered); !staged)
      return std::unexpected(staged.error());
    steps.log_stage("manifest_bundle", "verified_and_staged");
    return std::move(**delivered);
  }
  auto built_in = steps.built_in_manifest();
  if (!built_in) return built_in;
  steps.log_stage("manifest_release_snapshot", "verified_main_site_download");
  return built_in;
}

StepDone prepare_environment_workflow(const PrepareSteps& steps) {
  auto data = steps.data_directory();
  if (!data) return std::unexpected(data.error());

  if (auto store = store_phase(steps, *data); !store) return store;

  // Phase 3: what is missing. A failed lookup is no failure of the run: the
  // package is installed again.
  bool codex_needed = false;
  if (auto found = steps.codex_discovery(); !found) {
    steps.log_failure("codex_reinstall_required", found.error());
    codex_needed = true;
  } else {
    codex_needed = !found->has_value();
  }
  const bool tools_needed = status_not_ready(steps.tool_inspection());
  if (codex_needed || tools_needed) {
    if (auto session = steps.require_authorization_session(); !session) return session;
  }

  // Phase 4: the managed tools from the verified manifest.
  if (tools_needed) {
    steps.progress("manifest", "正在获取并校验资源清单");
    auto manifest = obtain_resource_manifest(steps);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto prepared = steps.prepare_managed_tools(*data, *manifest); !prepared) return prepared;
  }

  if (codex_needed) {
    if (auto codex = codex_phase(steps, *data); !codex) return codex;
  }
  return final_check(steps, *data);
}

}  // namespace tv::download
