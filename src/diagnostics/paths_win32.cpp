// The data directory, the running executable's path, managed directories below
// trusted roots, and the check made before a local resource is read.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "diagnostics/io_error.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::diagnostics {
namespace {

using win32::entry_metadata;
using win32::is_not_found;
using win32::is_plain_directory;

// The partial paths from the root of an absolute path down to the whole path.
std::vector<std::wstring> partial_paths(const WindowsPath& path) {
  // For C:\a\b the result is C:\, C:\a, C:\a\b: parents come first, which lets callers check or
  // create a level before going below it.
  std::vector<std::wstring> out;
  std::wstring partial = path.root_text();
  out.push_back(partial);
  for (const auto& component : path.components) {
    // A root that already ends in a separator gets no second one.
    if (!partial.empty() && partial.back() != L'\\' && partial.back() != L'/') partial += L'\\';
    partial += component.text;
    out.push_back(partial);
  }
  return out;
}


// The final path Windows reports for the opened directory, links resolved.
std::expected<std::wstring, DWORD> canonical_directory(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  // FILE_FLAG_OPEN_REPARSE_POINT is left out, so links are followed and the final path names the
  // real place.
  win32::UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::unexpected(GetLastError());
  return win32::final_path_name(handle.get());
}

// Compares whole components rather than text, so C:\ab is not within C:\a although the strings
// share a beginning. A path lies within itself.
bool lies_within(const WindowsPath& inner, const WindowsPath& outer) {
  if (inner.prefix != outer.prefix || inner.has_root != outer.has_root) return false;
  if (inner.components.size() < outer.components.size()) return false;
  for (std::size_t i = 0; i < outer.components.size(); ++i)
    if (inner.components[i] != outer.components[i]) return false;
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_directory() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    // The buffer is released on failure too; CoTaskMemFree accepts null.
    CoTaskMemFree(folder);
    return std::unexpected(std::string("无法定位本机应用数据目录"));
  }
  // Copies the text, so the buffer can be freed before the path is used.
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / L"Tessarin" / L"Velowyn";
}

std::optional<std::filesystem::path> running_executable() {
  // GetModuleFileNameW cuts a path that does not fit and then fills the whole
  // buffer: the buffer grows until the path fits (a Windows path has at most 32767
  // characters).
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A path that fits reports its length without the terminator, so it is below the buffer size;
    // a length equal to the size means the path was cut.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    // Doubling from 260 gives 520, 1040 and so on up to 33280, the first size past this limit. If
    // the path does not fit there either, the search ends.
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

namespace {

// Checks the syntax first, then walks each level from the drive root, and finally compares the
// real locations. With `create` false a missing level is an error; with it true, missing levels of
// the root itself are created as well.
std::expected<std::filesystem::path, std::string> managed_directory(const std::filesystem::path& root,
                                                                    std::wstring_view relative, bool create) {
  const WindowsPath root_parts = split_windows_path(root.native());
  const WindowsPath relative_parts = split_windows_path(relative);
  if (!root_parts.is_absolute() || !root_parts.has_only_names() || !is_plain_relative(relative_parts))
    return std::unexpected(std::string("托管目录路径无效"));

  std::filesystem::path joined = root;
  WindowsPath target_parts = root_parts;
  for (const auto& component : relative_parts.components) {
    joined /= component.text;
    target_parts.components.push_back(component);
  }

  // The order matters: a level is known to be a plain directory before anything is created below
  // it, so no directory is made through a link.
  for (const std::wstring& partial : partial_paths(target_parts)) {
    auto metadata = entry_metadata(partial);
    if (metadata) {
      if (!is_plain_directory(metadata->dwFileAttributes))
        return std::unexpected(std::string("托管目录包含链接、重解析点或非目录项"));
      continue;
    }
    // Only a level that is certainly absent may be created; another error, such as denied access,
    // ends the walk.
    if (!is_not_found(metadata.error()) || !create) return std::unexpected(std::string("无法检查托管目录"));
    // One level only; a level another process made meanwhile also fails here.
    if (!CreateDirectoryW(partial.c_str(), nullptr)) return std::unexpected(std::string("无法创建托管目录"));
    // The new level is read back, so it passes the same test as one that already existed.
    metadata = entry_metadata(partial);
    if (!metadata) return std::unexpected(std::string("无法检查托管目录"));
    if (!is_plain_directory(metadata->dwFileAttributes)) return std::unexpected(std::string("托管目录创建后校验失败"));
  }

  // Must follow the walk, because both directories have to exist to be opened. Root and target are
  // both resolved, so the comparison does not depend on how the caller spelled the root.
  const auto canonical_root = canonical_directory(root.native());
  if (!canonical_root) return std::unexpected(std::string("无法解析托管根目录"));
  const auto canonical_target = canonical_directory(joined.native());
  if (!canonical_target) return std::unexpected(std::string("无法解析托管目录"));
  if (!lies_within(split_windows_path(*canonical_target), split_windows_path(*canonical_root)))
    return std::unexpected(std::string("托管目录已越界"));
  return joined;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_managed_directory(const std::filesystem::path& root,
                                                                            std::wstring_view relative) {
  return managed_directory(root, relative, true);
}

std::expected<std::filesystem::path, std::string> existing_managed_directory(const std::filesystem::path& root,
                                                                             std::wstring_view relative) {
  return managed_directory(root, relative, false);
}

std::expected<void, std::string> check_resource_path(const std::filesystem::path& path, ResourceKind kind) {
  const WindowsPath parts = split_windows_path(path.native());
  if (!parts.is_absolute() || !parts.has_only_names()) return std::unexpected(std::string("离线资源路径无效"));
  const std::vector<std::wstring> partials = partial_paths(parts);
  for (std::size_t i = 0; i < partials.size(); ++i) {
    // A missing level is an error here like any other unreadable one, since nothing is created.
    const auto metadata = entry_metadata(partials[i]);
    if (!metadata) return std::unexpected(std::string("无法读取离线资源路径"));
    const DWORD attributes = metadata->dwFileAttributes;
    // Levels above the last must be plain directories whatever `kind` says; `kind` applies to the
    // target alone.
    const bool last = i + 1 == partials.size();
    bool fine = false;
    if (!last) {
      fine = is_plain_directory(attributes);
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Anything that is not a directory and not a reparse point counts as a file.
      fine = kind == ResourceKind::directory ? directory : !directory;
    }
    if (!fine) return std::unexpected(std::string("离线资源包含链接、重解析点或非普通文件"));
  }
  return {};
}

}  // namespace tv::diagnostics
