#pragma once
// The prepare-environment workflow behind "开始安装": the Microsoft Store check and
// repair, discovery of the official app and the tools, the managed tools from the
// verified resource manifest, the official package from the mirror, the final
// check and the tool directories on the user's Path. Phases run one after another;
// the first failure ends the run with its text unchanged and nothing is retried.
//
// The workflow is a chain of steps. Each step is one call into the part that does
// the work (Store inspection, the authorization session, downloads, validation,
// deployment, tool preparation); the application binds them to the real calls, so
// that the order and the decisions between them live here, free of Windows.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "download/manifest.hpp"
#include "windows_store/store_facts.hpp"

namespace tv::download {

inline constexpr std::string_view text_not_ready = "环境组件尚未全部就绪，请查看检查结果后重试";
inline constexpr std::string_view text_codex_still_missing = "官方应用安装后仍未通过检测";
inline constexpr std::string_view text_program_folder_unknown = "无法确定助手目录";
inline constexpr std::string_view text_program_folder_invalid = "助手目录无效";

using StepDone = std::expected<void, std::string>;

// True unless the item's state is exactly "ready".
[[nodiscard]] bool status_not_ready(std::string_view state);

// A staged Store installer as the workflow hands it over: path and digest.
struct StoreInstallerCopy {
  std::filesystem::path path;
  std::string sha256;
};

// The calls the workflow makes, each standing for the named operation.
struct PrepareSteps {
  std::function<std::expected<std::filesystem::path, std::string>()> data_directory;
  // `emit_progress` without byte counters.
  std::function<void(std::string_view phase, std::string_view message)> progress;
  std::function<void(std::string_view stage, std::string_view outcome)> log_stage;
  std::function<void(std::string_view stage, std::string_view text)> log_failure;

  std::function<std::expected<windows_store::Facts, std::string>()> store_inspection;
  std::function<StepDone()> require_authorization_session;
  std::function<std::expected<StoreInstallerCopy, std::string>(const std::filesystem::path& data)> acquire_store_installer;
  // Under the session lock: "安装授权已结束，请重新开始安装" without a session,
  // else the `Deploy` request with `microsoft_store` true; a failed request ends
  // the session before its text comes back.
  std::function<StepDone(const StoreInstallerCopy&)> hand_over_store_installer;

  // Found (the registration's path), not found (none), or the lookup's failure.
  std::function<std::expected<std::optional<std::filesystem::path>, std::string>()> codex_discovery;
  // The `state` of the tools item and of the Microsoft Store item.
  std::function<std::string()> tool_inspection;
  std::function<std::string()> windows_store_status;

  // Obtaining the resource manifest.
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::function<std::expected<std::optional<ReleaseManifest>, std::string>(const std::filesystem::path& program_folder)>
      read_delivered_manifest;
  std::function<StepDone(const std::filesystem::path& program_folder, const std::filesystem::path& data,
                         const ReleaseManifest&)>
      stage_delivered_components;
  // `load_manifest_public_key`, then `verify_manifest_bytes` of the built-in copy.
  std::function<std::expected<ReleaseManifest, std::string>()> built_in_manifest;
  std::function<StepDone(const std::filesystem::path& data, const ReleaseManifest&)> prepare_managed_tools;

  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path& data)> download_from_mirror;
  std::function<std::expected<Component, std::string>(const std::filesystem::path& package)> official_offline_validation;
  std::function<StepDone(const std::filesystem::path& data)> reset_mirror_completion;
  std::function<StepDone(const std::filesystem::path& package, const Component&)> deploy_with_authorization;

  // `read_tool_paths`, `verified_tool_directories`, `update_user_path`.
  std::function<StepDone(const std::filesystem::path& data)> persist_tool_directories;
  std::function<void(std::string_view outcome)> log_persistent_tool_path;
};

[[nodiscard]] StepDone prepare_environment_workflow(const PrepareSteps& steps);

// The verified resource manifest: the delivered copy (its archives staged into the
// offline cache) when the program folder has one, else the built-in copy.
[[nodiscard]] std::expected<ReleaseManifest, std::string> obtain_resource_manifest(const PrepareSteps& steps);

}  // namespace tv::download
