// Package deployment handler: request shape, the Store installer's one place, and
// the locks on every item of the path, drive root first, each opened as itself,
// re-checked through its handle and held until the end.
#include <windows.h>

#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/process_identity.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "installation/deploy_handler.hpp"
#include "installation/deploy_request_rules.hpp"
#include "installation/installation_settings.hpp"
#include "installer/deployment.hpp"
#include "mirror/mirror_files.hpp"
#include "windows_app/offline_package.hpp"
#include "windows_store/store_repair.hpp"

namespace tv::installation {
namespace {

using diagnostics::PathComponentKind;
using diagnostics::PathPrefixKind;
using diagnostics::win32::UniqueHandle;

constexpr std::string_view store_outside_text = "商店安装请求不在受控下载目录中";
constexpr std::string_view not_local_disk_text = "安装包必须位于本机磁盘";
constexpr std::string_view path_invalid_text = "安装路径无效";
constexpr std::string_view path_unavailable_text = "安装包路径不可用";
constexpr std::string_view reparse_text = "安装路径含链接或重解析点";
constexpr std::string_view lock_failed_text = "无法锁定安装包，请关闭修改或移动该文件的程序";
constexpr std::string_view recheck_failed_text = "无法复验已锁定安装路径";
constexpr std::string_view changed_text = "安装路径在锁定期间发生变化，已停止部署";
constexpr std::string_view file_changed_text = "安装包在授权期间发生变化，已停止部署";
constexpr std::string_view digest_recheck_failed_text = "安装包摘要复验失败";

std::unexpected<std::string> logged(std::string_view text) {
  diagnostics::log_failure("installation_package_lock", text);
  return std::unexpected(std::string(text));
}

// Component by component, each compared exactly.
bool same_components(std::wstring_view a, std::wstring_view b) {
  const auto pa = diagnostics::split_windows_path(a);
  const auto pb = diagnostics::split_windows_path(b);
  return pa.prefix == pb.prefix && pa.has_root == pb.has_root && pa.components == pb.components;
}

std::expected<void, std::string> lock_item(const std::wstring& item, bool is_file, std::vector<UniqueHandle>& held) {
  auto before = diagnostics::win32::entry_metadata(item);
  if (!before) return logged(path_unavailable_text);
  if (before->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return logged(reparse_text);
  const bool was_directory = before->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  path_item_checked("deploy_item", item);
  // A directory handle takes part in sharing only with some data access (here:
  // traverse and list); with none it would hold nothing against a rename.
  const DWORD access = is_file ? GENERIC_READ : FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
  // The file is shared for reading only: nobody writes, moves or deletes it. A
  // directory is shared for writing too, never for deleting: it can be neither
  // moved nor removed, while other programs still create files in it and rename
  // files into it (a rename opens the destination's directory for writing), for
  // the whole installation.
  const DWORD share = is_file ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handle = CreateFileW(item.c_str(), access, share, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | (is_file ? 0 : FILE_FLAG_BACKUP_SEMANTICS),
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return logged(lock_failed_text);
  UniqueHandle owned(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!recheck_may_pass("deploy_item_opened", item) || !GetFileInformationByHandle(handle, &info))
    return logged(recheck_failed_text);
  const bool is_directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_directory != was_directory)
    return logged(changed_text);
  held.push_back(std::move(owned));
  return {};
}

// Locks the drive root, every directory and the file; `held` keeps them in order.
std::expected<void, std::string> lock_path(const std::wstring& path, std::vector<UniqueHandle>& held) {
  const auto split = diagnostics::split_windows_path(path);
  if (split.prefix_kind != PathPrefixKind::disk && split.prefix_kind != PathPrefixKind::verbatim_disk)
    return logged(not_local_disk_text);
  for (const auto& component : split.components)
    if (component.kind != PathComponentKind::name) return logged(path_invalid_text);
  std::wstring growing = split.root_text();
  if (auto root = lock_item(growing, false, held); !root) return root;
  for (std::size_t i = 0; i < split.components.size(); ++i) {
    growing = diagnostics::join_windows_path(growing, split.components[i].text);
    if (auto item = lock_item(growing, i + 1 == split.components.size(), held); !item) return item;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> installation_package_lock(const DeploymentRequest& request) {
  const auto identity = diagnostics::process_identity();
  if (!identity) return std::unexpected(identity.error());
  if (!identity->elevated) return std::unexpected(std::string(deploy_not_elevated_text));
  diagnostics::log_stage("installation_package_lock", "started");
  const std::wstring& path = request.path.native();
  if (!deploy_request_shape_valid(path, request.sha256, request.microsoft_store)) return logged(deploy_request_invalid_text);
  if (request.microsoft_store) {
    auto data = diagnostics::data_directory();
    if (!data) return logged(data.error());
    const auto expected = data->native() + L"\\store-installer\\" + store_installer_name(request.sha256);
    if (!same_components(path, expected)) return logged(store_outside_text);
  }
  std::vector<UniqueHandle> held;
  if (auto locked = lock_path(path, held); !locked) return locked;
  const auto followed = diagnostics::win32::followed_metadata(path);
  if (!followed || (followed->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return logged(file_changed_text);
  // The file as it is now, under the locks, must be the one the application asked for.
  const std::string expected = lowercase_digest(request.sha256);
  auto digest = mirror::hash_installer_file(path);
  if (!digest) return logged(digest.error());
  if (*digest != expected) return logged(file_changed_text);
  diagnostics::log_stage("installation_package_lock", "verified");

  // The handles stay held until the installation has returned.
  if (request.microsoft_store) return windows_store::ensure_microsoft_store(path, expected);
  auto component = windows_app::official_offline_validation(path);
  if (!component) return std::unexpected(component.error());
  if (!recheck_may_pass("deploy_validated", path) || lowercase_digest(component->sha256) != expected) {
    diagnostics::log_stage("installation_package_hash", "mismatch");
    return std::unexpected(std::string(digest_recheck_failed_text));
  }
  diagnostics::log_stage("installation_package_hash", "verified");
  return installer::official_deployment(path, *component);
}

}  // namespace tv::installation
