// The tool preparation, under its lock file: each tool is reused when found, or
// downloaded, installed and activated, and the whole record is rewritten after each
// tool it activates.
#include "atomic/atomic_write.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/windows_path.hpp"
#include "download/lock_file.hpp"
#include "runtime/component_download.hpp"
#include "runtime/component_install.hpp"
#include "runtime/tool_discovery.hpp"
#include "runtime/tool_preparation.hpp"
#include "runtime/tool_record_files.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;
namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::string tool_preparation_busy() { return "另一项工具准备正在运行，请稍后重试"; }

// Goes through the tools in the order of `tool_ids` and stops at the first failure. Tools
// activated before it stay in the saved record, so a later run can find them and go on from there.
std::expected<ToolPaths, std::string> prepare_managed_tools(const fs::path& data_directory,
                                                            const download::ReleaseManifest& manifest,
                                                            const download::ByteProgress& progress) {
  const std::wstring data = data_directory.native();
  if (!dg::windows_path_is_absolute(data)) return fail("托管目录必须为绝对路径");
  // Called for its check alone: a versions directory that cannot be resolved stops the run before
  // the lock file is touched.
  if (auto versions = dg::resolve_managed_directory(data_directory, versions_directory_name); !versions)
    return std::unexpected(versions.error());

  const std::wstring lock_path = join_path(data, preparation_lock_name);
  // Only an error counts here; the returned value is not looked at.
  if (auto checked = check_managed_tool_path(data, lock_path); !checked) return std::unexpected(checked.error());
  // Held until this function returns, whatever it returns.
  auto lock = download::LockFile::acquire(fs::path(lock_path));
  if (!lock) return fail(lock.error() == download::LockFailure::busy ? tool_preparation_busy() : "无法锁定工具准备");

  // Read after the lock is taken. The whole record is written back below, so one read earlier
  // could undo what another process had activated meanwhile.
  auto record = read_tool_paths(data_directory);
  if (!record) return std::unexpected(record.error());

  for (const auto id : tool_ids) {
    const std::string_view stage = tool_operation_name(id);
    dg::log_stage(stage, "prepare_started");
    // A copy found on the PATH also counts. It is not entered in the record, so the returned
    // record may lack tools that are usable.
    if (find_tool(*record, id)) {
      dg::log_stage(stage, "already_available");
      continue;
    }
    const auto components = select_tool_components(manifest.components, id);
    // Neither an absent component nor a choice between two is settled here; both end the run
    // before a download.
    if (components.size() != 1) return fail("下载清单缺少或重复当前电脑的 " + std::string(id) + " 组件，请联系管理员");
    const download::Component& component = components.front();

    const std::wstring downloads = join_path(data, L"downloads");
    if (auto checked = check_managed_tool_path(data, downloads); !checked) return std::unexpected(checked.error());
    auto archive = download_component(component, fs::path(downloads), id, progress);
    if (!archive) {
      dg::log_failure(stage, archive.error());
      return std::unexpected(archive.error());
    }
    // The record changes only after the installation has succeeded, so a failed one leaves the
    // saved entry as it was.
    auto executable = install_component(data_directory, component, *archive, run_tool_process);
    if (!executable) return std::unexpected(executable.error());

    (*record)[std::string(id)] = std::move(*executable);
    dg::log_stage(stage, "activate_started");
    // Saved after each tool, not once at the end: if the third tool fails, the first two remain
    // recorded.
    const auto bytes = serialize_tool_paths(*record);
    if (!bytes) return fail("无法保存工具记录");
    if (auto written = atomic::atomic_write(fs::path(join_path(data, tool_paths_file_name)), *bytes, false, {});
        !written) {
      const std::string text = atomic::atomic_write_error_text(written.error());
      dg::log_failure(stage, text);
      return fail(text);
    }
    dg::log_stage(stage, "activated");
  }
  return std::move(*record);
}

}  // namespace tv::runtime
