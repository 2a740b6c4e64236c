/*
 * Fills a PrepareSteps record with small lambdas that forward to the program's own functions, so
 * the workflow can call its steps without knowing who carries them out. Nothing is run while the
 * record is built; the work happens when a step is called. Most lambdas only pass arguments
 * through, while a few adapt result types or chain several calls and stop at the first error.
 */
#include "download/prepare_steps.hpp"

#include <windows.h>

#include <string>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "download/delivered_staging.hpp"
#include "download/manifest_constants.hpp"
#include "download/manifest_file.hpp"
#include "download/store_installer.hpp"
#include "mirror/mirror_download.hpp"
#include "mirror/mirror_files.hpp"
#include "runtime/tool_path.hpp"
#include "runtime/tool_preparation.hpp"
#include "runtime/tool_record_files.hpp"
#include "windows_app/offline_package.hpp"
#include "windows_store/store_facts.hpp"

namespace tv::download {
namespace {

using std::filesystem::path;

// Gives a lambda without a written return type StepDone as its result.
StepDone done(std::expected<void, std::string> result) { return result; }

}  // namespace

PrepareSteps program_prepare_steps(const WorkflowProgress& progress) {
  PrepareSteps s;
  s.data_directory = [] { return diagnostics::data_directory(); };
  s.progress = progress.plain;
  s.log_stage = [](std::string_view stage, std::string_view outcome) { diagnostics::log_stage(stage, outcome); };
  s.log_failure = [](std::string_view stage, std::string_view text) { diagnostics::log_failure(stage, text); };
  s.store_inspection = [] { return windows_store::store_inspection(); };
  // The counter callback is copied into the lambda, so the step does not depend on the progress
  // argument still existing when it runs.
  s.acquire_store_installer = [counted = progress.counted](const path& data)
      -> std::expected<StoreInstallerCopy, std::string> {
    auto staged = acquire_store_installer(data, counted);
    if (!staged) return std::unexpected(staged.error());
    // Hands over only the path and hash of the staged installer.
    return StoreInstallerCopy{std::move(staged->path), std::move(staged->sha256)};
  };
  s.executable_path = [] { return diagnostics::running_executable(); };
  s.read_delivered_manifest = [](const path& folder) { return read_delivered_manifest(folder); };
  s.stage_delivered_components = [](const path& folder, const path& data, const ReleaseManifest& manifest) {
    return done(stage_delivered_components(folder, data, manifest));
  };
  s.built_in_manifest = []() -> std::expected<ReleaseManifest, std::string> {
    auto key = load_manifest_public_key();
    if (!key) return std::unexpected(key.error());
    // The built-in copy is compared with itself, so the equality test always holds; an empty copy
    // is still refused, and the signature and content rules are checked as for a delivered one.
    return verify_manifest_bytes(built_in_manifest_copy(), built_in_manifest_copy(), *key);
  };
  s.prepare_managed_tools = [counted = progress.counted](const path& data, const ReleaseManifest& manifest) -> StepDone {
    auto prepared = runtime::prepare_managed_tools(data, manifest, counted);
    // Only success or the error text goes on to the workflow; the value of a successful
    // preparation is dropped.
    if (!prepared) return std::unexpected(prepared.error());
    return {};
  };
  s.download_from_mirror = [counted = progress.counted](const path& data) {
    return mirror::download_from_mirror(data, counted);
  };
  s.official_offline_validation = [](const path& package) { return windows_app::official_offline_validation(package); };
  s.reset_mirror_completion = [](const path& data) { return done(mirror::reset_mirror_completion(data)); };
  // The order matters: the record is read, its directories are verified, and only then is the
  // user's Path updated. A failure in either earlier step returns before update_user_path is
  // called.
  s.persist_tool_directories = [](const path& data) -> StepDone {
    auto record = runtime::read_tool_paths(data);
    if (!record) return std::unexpected(record.error());
    auto directories = runtime::verified_tool_directories(*record);
    if (!directories) return std::unexpected(directories.error());
    return runtime::update_user_path(*directories);
  };
  s.log_persistent_tool_path = [](std::string_view outcome) { runtime::log_persistent_tool_path(outcome); };
  return s;
}

}  // namespace tv::download
