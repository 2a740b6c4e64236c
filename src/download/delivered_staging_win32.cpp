// Staging of delivered component archives: each tool archive is verified where it
// lies, copied into a temporary file beside its cache entry, verified again and
// renamed into place while the entry's lock is held.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/delivered_staging.hpp"
#include "download/download_files.hpp"
#include "download/lock_file.hpp"
#include "download/manifest_file.hpp"
#include "download/partial_file.hpp"
#include "runtime/tool_table.hpp"

namespace tv::download {
namespace {

namespace dg = diagnostics;
namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Upper bound for a manifest's stated size, 8 GiB. It also keeps the `bytes` + 1 in copy_archive
// far from overflow.
constexpr std::uint64_t largest_component = 8ull * 1024 * 1024 * 1024;

// id and version become parts of file names in the cache, so separators, colons and spaces are
// refused. Single dots are fine, but "1..2" is not.
bool valid_name(std::string_view text) {
  if (text.empty() || text.find("..") != std::string_view::npos) return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Either letter case passes, since verify_downloaded_file lowers the manifest's digest before
// comparing.
bool valid_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A lookup that fails for whatever reason gives false. Callers run check_download_path on the same
// path first, which reports failures other than "not found".
bool exists_followed(const fs::path& path) { return dg::win32::followed_metadata(path.native()).has_value(); }

// The source archive copied into the temporary file: at most `bytes` + 1 bytes, so
// that an archive that grew is noticed.
std::expected<void, std::string> copy_archive(const fs::path& source, PartialFile& target, std::uint64_t bytes) {
  // Sharing only reads keeps others from writing to or deleting the archive while it is copied.
  const dg::win32::UniqueHandle input(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!input) return fail("无法读取离线组件");
  std::vector<char> buffer(64 * 1024);
  std::uint64_t copied = 0;
  while (copied <= bytes) {
    // With `bytes` = 100 the first read asks for 101. An unchanged file gives 100, then the next
    // read asks for 1 and gets 0, which ends the loop; a longer one reaches 101 and fails the size
    // test.
    const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), bytes + 1 - copied));
    DWORD got = 0;
    if (!ReadFile(input.get(), buffer.data(), wanted, &got, nullptr)) return fail("无法复制离线组件");
    if (got == 0) break;
    if (!target.write_all(std::span<const char>(buffer.data(), got))) return fail("无法复制离线组件");
    copied += got;
  }
  if (copied != bytes) return fail("离线组件大小发生变化");
  return {};
}

// Succeeds in three ways: the archive was not delivered, the cache already holds a matching copy,
// or a fresh copy was renamed into place. Any other outcome is an error for the user.
std::expected<void, std::string> stage_component(const fs::path& resources, const fs::path& downloads,
                                                 const Component& component) {
  // Version and digest are part of the name, so another version or content gets its own cache
  // entry and lock.
  const std::string entry_name = component.id + "-" + component.version + "-" + component.sha256;
  const fs::path source = resources / fs::path(dg::utf8_to_utf16_lossy(entry_name + ".zip"));
  // Only "not found" is harmless, because the download can still supply the archive. Another
  // lookup error stops the staging.
  if (const auto metadata = dg::win32::entry_metadata(source.native()); !metadata) {
    if (dg::win32::is_not_found(metadata.error())) {
      dg::log_stage("manifest_bundle", "archive_missing_use_download");
      return {};
    }
    return fail("无法检查随包工具资源");
  }
  // Has to pass before the cache and lock paths below are built from these fields, and before
  // `bytes` bounds the copy.
  if (!valid_name(component.id) || !valid_name(component.version) || component.bytes < 1 ||
      component.bytes > largest_component || !valid_digest(component.sha256))
    return fail("离线组件名称、大小或哈希无效");
  if (auto checked = dg::check_resource_path(source, dg::ResourceKind::file); !checked) return std::unexpected(checked.error());
  if (auto checked = dg::check_resource_path(downloads, dg::ResourceKind::directory); !checked)
    return std::unexpected(checked.error());
  // A damaged archive is caught here, before a lock is taken or disk space used.
  if (auto verified = verify_downloaded_file(source, component); !verified) return std::unexpected(verified.error());

  const fs::path cache = downloads / fs::path(dg::utf8_to_utf16_lossy(entry_name));
  const fs::path lock_path = downloads / fs::path(dg::utf8_to_utf16_lossy(entry_name + ".lock"));
  if (auto checked = check_download_path(lock_path); !checked) return std::unexpected(checked.error());
  // The lock file may not exist yet, which check_download_path accepts, so the stricter check
  // applies only to one already there.
  if (exists_followed(lock_path))
    if (auto checked = dg::check_resource_path(lock_path, dg::ResourceKind::file); !checked)
      return std::unexpected(checked.error());
  // Held until this component is done; the download of the same entry takes it too.
  auto lock = LockFile::acquire(lock_path);
  // A lock held elsewhere gets its own message, since trying again later can help.
  if (!lock) return fail(lock.error() == LockFailure::busy ? "该组件正在下载，请稍后重试" : "无法锁定离线组件");

  // Looked at only under the lock, so another holder of it cannot be replacing the entry
  // meanwhile.
  if (auto checked = check_download_path(cache); !checked) return std::unexpected(checked.error());
  if (exists_followed(cache)) {
    if (auto checked = dg::check_resource_path(cache, dg::ResourceKind::file); !checked)
      return std::unexpected(checked.error());
    // A cached file that does not match is no error: control falls through and the fresh copy
    // replaces it.
    if (verify_downloaded_file(cache, component)) return {};  // already staged
  }

  // Asked after the cache test, so an entry already staged needs no free space.
  const auto space = free_space(downloads, FreeSpace::available_to_user);
  if (!space) return fail("无法检查下载磁盘空间");
  if (*space < component.bytes) return fail("下载磁盘空间不足，请释放空间后重试");
  // Created in the same directory as the cache entry, so the final step is a rename within one
  // volume and not a second copy.
  auto temporary = TemporaryFile::create(downloads);
  if (!temporary) return fail("无法准备离线组件缓存");
  if (auto copied = copy_archive(source, temporary->file(), component.bytes); !copied) return copied;
  if (!temporary->file().flush()) return fail("无法保存离线组件缓存");
  // Closed first because verify_downloaded_file shares only reading, and its open would fail while
  // a write handle exists.
  temporary->file().close();
  if (auto verified = verify_downloaded_file(temporary->path(), component); !verified)
    return std::unexpected(verified.error());

  // Directory and entry are checked again because a large copy takes time, and either may have
  // changed since the first look.
  if (auto checked = dg::check_resource_path(downloads, dg::ResourceKind::directory); !checked)
    return std::unexpected(checked.error());
  if (auto checked = check_download_path(cache); !checked) return std::unexpected(checked.error());
  if (exists_followed(cache))
    if (auto checked = dg::check_resource_path(cache, dg::ResourceKind::file); !checked)
      return std::unexpected(checked.error());
  if (!replace_file(temporary->path(), cache)) return fail("无法原子替换离线组件缓存");
  // Reached only after the rename succeeded; on the earlier returns the temporary object is
  // destroyed without this call.
  temporary->keep();
  return {};
}

}  // namespace

// Stops at the first component that fails. Those staged before it stay in the cache, and a later
// run finds them there and skips the copy.
std::expected<void, std::string> stage_delivered_components(const fs::path& program_folder, const fs::path& data_directory,
                                                            const ReleaseManifest& verified_manifest) {
  auto delivered = read_delivered_manifest(program_folder);
  if (!delivered) return std::unexpected(delivered.error());
  // Two levels of result: an error means that reading failed, an empty value that there is no
  // delivered manifest. Both end the staging here.
  if (!*delivered) return fail("随包资源目录缺失");
  try {
    // Comparing the serialized texts covers what serialization writes without listing fields.
    // Serializing can throw a JSON exception, which becomes a message instead of leaving the
    // function.
    if (serialize_release_manifest(**delivered) != serialize_release_manifest(verified_manifest))
      return fail("随包资源清单与已验证清单不一致");
  } catch (const nlohmann::json::exception&) {
    return fail("随包清单无效");
  }

  std::vector<Component> tools;
  std::set<std::string> ids;
  for (const auto& component : (*delivered)->components) {
    // Components that are not tools are skipped before the duplicate test, so a repeated id counts
    // only among tools. The whole list is gathered before the first copy, so a duplicate leaves
    // the cache untouched.
    if (!runtime::is_tool_component(component)) continue;
    if (!ids.insert(component.id).second) return fail("随包清单包含重复的本机工具");
    tools.push_back(component);
  }

  const auto downloads = dg::resolve_managed_directory(data_directory, L"downloads");
  if (!downloads) return std::unexpected(downloads.error());
  const fs::path resources = program_folder / L"Components" / L"Resources";
  for (const auto& component : tools)
    if (auto staged = stage_component(resources, *downloads, component); !staged) return staged;
  return {};
}

}  // namespace tv::download
