// The managed-path test walks the path level by level without following links, then
// compares canonical forms; the tool record is read through it.
#include <windows.h>

#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "runtime/tool_record_files.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;
using dg::win32::UniqueHandle;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

}  // namespace

namespace files {

EntryKind followed_kind(std::wstring_view path) {
  const auto info = dg::win32::followed_metadata(std::wstring(path));
  // Any failure to read the metadata counts as missing, a denied access included, so callers
  // cannot tell the two apart.
  if (!info) return EntryKind::missing;
  return (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
}

std::optional<std::wstring> canonical_path(std::wstring_view path) {
  // Backup semantics are needed to open a directory at all, and without the open-reparse-point
  // flag the handle is that of a link's target, so the reported name has links resolved.
  const UniqueHandle handle(CreateFileW(std::wstring(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  auto final_path = dg::win32::final_path_name(handle.get());
  if (!final_path) return std::nullopt;
  return std::move(*final_path);
}

std::expected<std::string, ReadFailure> read_file_bounded(std::wstring_view path, std::uint64_t limit) {
  const UniqueHandle handle(CreateFileW(std::wstring(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(ReadFailure{dg::win32::is_not_found(GetLastError())});
  std::string bytes;
  char buffer[64 * 1024];
  // Runs until at least one byte more than the limit is in hand, not to the end of the file. At 2
  // MiB the loop takes up to 33 full buffers, 2162688 bytes, and the cut below brings that to
  // 2097153.
  while (bytes.size() <= limit) {
    DWORD got = 0;
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return std::unexpected(ReadFailure{});
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  if (bytes.size() > limit + 1) bytes.resize(static_cast<std::size_t>(limit + 1));
  return bytes;
}

}  // namespace files

std::expected<bool, std::string> check_managed_tool_path(std::wstring_view root, std::wstring_view path) {
  const auto remainder = managed_path_components(root, path);
  if (!remainder) return std::unexpected(remainder.error());

  std::wstring level(root);
  // Round 0 checks the root itself, later rounds one more name each. This must come before the
  // canonical step, which resolves links and so would hide them.
  for (std::size_t i = 0; i <= remainder->size(); ++i) {
    if (i > 0) level = join_path(level, (*remainder)[i - 1]);
    const auto metadata = dg::win32::entry_metadata(level);
    if (!metadata) {
      // The first missing level settles the answer: nothing can exist below it.
      if (dg::win32::is_not_found(metadata.error())) return false;
      return fail("无法检查托管工具路径");
    }
    if (metadata->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail("托管工具路径包含链接或重解析点，已停止加载");
  }

  // Each level existed a moment ago, so failing to open one here is an error and not an absence.
  const auto canonical_root = files::canonical_path(root);
  if (!canonical_root) return fail("无法解析托管目录");
  const auto canonical = files::canonical_path(path);
  if (!canonical) return fail("无法解析工具路径");
  // Both sides are canonical and in the extended-length form; comparing one with the path as
  // usually written would fail on the prefix alone.
  if (!path_remainder(*canonical_root, *canonical)) return fail("工具路径已逃逸托管目录");
  return true;
}

std::expected<ToolPaths, std::string> read_tool_paths(const std::filesystem::path& data_directory) {
  const std::wstring record_path = join_path(data_directory.native(), tool_paths_file_name);
  // Just the failure matters here; a missing record gives false, passes, and becomes the empty
  // record when the read reports not found.
  if (auto checked = check_managed_tool_path(data_directory.native(), record_path); !checked)
    return std::unexpected(checked.error());
  auto bytes = files::read_file_bounded(record_path, tool_record_size_limit);
  if (!bytes) {
    if (bytes.error().not_found) return ToolPaths{};
    return fail("无法读取工具记录");
  }
  // A record larger than any the preparation writes is treated as damaged rather
  // than read into memory whole.
  if (bytes->size() > tool_record_size_limit) return fail("工具记录损坏，请检查与修复");
  auto record = parse_tool_paths(*bytes);
  if (!record) return fail("工具记录损坏，请检查与修复");
  return validate_tool_record(data_directory, std::move(*record));
}

std::expected<ToolPaths, std::string> validate_tool_record(const std::filesystem::path& data_directory, ToolPaths record) {
  const std::wstring versions = join_path(data_directory.native(), versions_directory_name);
  ToolPaths kept;
  for (auto& [key, path] : record) {
    // The text rules come first, so a path outside versions is refused before the disk is touched
    // for it.
    if (auto problem = record_entry_problem(versions, key, path)) return std::unexpected(std::move(*problem));
    // The root given is the data directory, not versions, so that versions itself is also tested
    // for links.
    const auto exists = check_managed_tool_path(data_directory.native(), path);
    if (!exists) return std::unexpected(exists.error());
    if (*exists && files::followed_kind(path) == files::EntryKind::file) kept.emplace(key, std::move(path));
  }
  return kept;
}

}  // namespace tv::runtime
