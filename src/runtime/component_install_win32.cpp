// The component installation: extraction into a private temporary directory, one
// move to a fresh version directory, and the scan that finds the working tool.
#include <windows.h>
#include <bcrypt.h>

#include "diagnostics/log.hpp"
#include "diagnostics/temporary_names.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/archive_extract.hpp"
#include "download/download_files.hpp"
#include "runtime/component_install.hpp"
#include "runtime/tool_record_files.hpp"
#include "runtime/tool_table.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;
namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// None when the system generator reports anything but 0, so a value left at zero is not mistaken
// for a random one.
std::optional<std::uint64_t> random_number() {
  std::uint64_t value = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::string log_tool_failure(std::string_view id, std::string text) {
  dg::log_failure(tool_operation_name(id), text);
  return text;
}

std::string tool_activation_error(const download::Component& component, const dg::IoError& error) {
  dg::log_io_failure(tool_operation_name(component.id), error);
  return "无法启用 " + component.id + " 组件版本（系统错误 " + std::to_string(error.os_code.value_or(-1)) + "）";
}

// Nothing appears under the final name until the whole archive has been unpacked: extraction fills
// `payload`, one rename turns it into the version directory, and the tool is probed there. A
// failure before the rename leaves only what `prepare` removes; after it, the new directory stays
// even when the scan returns an error.
std::expected<std::wstring, std::string> install_component(const fs::path& data_directory,
                                                          const download::Component& component,
                                                          const fs::path& archive, const ToolRunner& runner) {
  const std::wstring data = data_directory.native();
  const std::wstring id(component.id.begin(), component.id.end());
  const std::wstring root = join_path(join_path(data, versions_directory_name), id);
  // Must come before the first use of `root` on disk, since id and version both become directory
  // names.
  if (!valid_install_name(component.id, component.version)) return fail("组件标识或版本路径无效");
  const std::string_view stage = tool_operation_name(component.id);

  // The directory may not exist yet, so only an error stops the installation here; a false result
  // is accepted. After the creation below, the same check must also give true.
  if (auto checked = check_managed_tool_path(data, root); !checked) return std::unexpected(checked.error());
  std::error_code created;
  fs::create_directories(fs::path(root), created);
  if (created) return fail("无法创建托管组件目录");
  const auto present = check_managed_tool_path(data, root);
  if (!present) return std::unexpected(present.error());
  if (!*present) return fail("托管目录无效");

  // `.prepare-` and six random letters or digits, removed with its contents when the
  // installation returns.
  dg::win32::RandomDirectory prepare;
  // Created under `root`, beside the final directory, so that the later move is a rename within
  // one parent tree.
  if (!prepare.create(fs::path(root), L".prepare-")) return fail("无法准备组件临时目录");
  // A child directory, so that it can be moved away while `prepare` keeps its own directory to
  // remove.
  const std::wstring payload = join_path(prepare.path(), L"payload");

  dg::log_stage(stage, "extract_started");
  // The limit comes from the size pinned in the manifest, not from the length of the file on disk.
  if (auto extracted = download::extract_component_archive(archive, fs::path(payload), extraction_limit(component.bytes));
      !extracted)
    return fail(log_tool_failure(component.id, extracted.error()));
  dg::log_stage(stage, "extract_completed");

  const auto random = random_number();
  if (!random) return fail("组件目录名称冲突，请重试");
  const std::wstring final_directory = join_path(root, version_directory_name(component.version, *random));
  // An entry that already has this name ends the installation; no second number is drawn, and
  // nothing is merged into an existing directory.
  if (dg::win32::entry_metadata(final_directory)) return fail("组件目录名称冲突，请重试");

  dg::log_stage(stage, "move_started");
  if (auto moved = download::rename_with_retry(fs::path(payload), fs::path(final_directory)); !moved)
    return fail(tool_activation_error(component, moved.error()));
  dg::log_stage(stage, "move_completed");
  dg::log_stage(stage, "verify_started");

  // Scanned after the move, so that the executable path it reports lies in the final directory and
  // not in the temporary one.
  auto probe = scan_component_directory(final_directory, component.id, runner);
  if (!probe) return fail(log_tool_failure(component.id, probe.error()));
  dg::log_stage(stage, "verified");

  // The executable found goes through the same check as `root`, and here a false result is a
  // failure too.
  const auto usable = check_managed_tool_path(data, probe->executable);
  if (!usable) return std::unexpected(usable.error());
  if (!*usable) return fail("组件启用后路径无效");
  return std::move(probe->executable);
}

}  // namespace tv::runtime
