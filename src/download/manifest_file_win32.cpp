/*
 * Finds the delivered manifest under the program folder, reads it whole into memory and passes the
 * bytes on for verification. Paths are checked from the outside in: program folder, resource
 * folder, then the file. A missing resource folder is a successful empty result, while a missing
 * file inside an existing folder is not treated that way.
 */
#include <windows.h>

#include "diagnostics/paths.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/manifest_file.hpp"

namespace tv::download {
namespace {

constexpr std::uint64_t max_manifest_bytes = 2ULL * 1024 * 1024;

}  // namespace

std::expected<std::optional<ReleaseManifest>, std::string> read_delivered_manifest(
    const std::filesystem::path& program_folder) {
  using diagnostics::ResourceKind;
  if (auto checked = diagnostics::check_resource_path(program_folder, ResourceKind::directory); !checked)
    return std::unexpected(checked.error());

  const std::filesystem::path resources = program_folder / L"Components" / L"Resources";
  // Existence is asked before the path check so that "not found" can be told from other errors;
  // only the former means that nothing was delivered.
  if (auto facts = diagnostics::win32::entry_metadata(resources.wstring()); !facts) {
    if (diagnostics::win32::is_not_found(facts.error())) return std::optional<ReleaseManifest>();
    return std::unexpected("无法检查随包资源目录");
  }
  if (auto checked = diagnostics::check_resource_path(resources, ResourceKind::directory); !checked)
    return std::unexpected(checked.error());

  const std::filesystem::path file = resources / L"runtime.signed.json";
  if (auto checked = diagnostics::check_resource_path(file, ResourceKind::file); !checked)
    return std::unexpected(checked.error());

  std::string bytes;
  {
    // Sharing for reading only keeps others from opening the file for writing while it is read.
    // The enclosing block closes the handle before verification starts.
    const diagnostics::win32::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) return std::unexpected("无法读取随包资源清单");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return std::unexpected("无法检查随包清单大小");
    // The signed size is tested against 1 first, so the cast to unsigned never sees a negative
    // number.
    if (size.QuadPart < 1 || static_cast<std::uint64_t>(size.QuadPart) > max_manifest_bytes)
      return std::unexpected("随包资源清单大小无效");

    // Read through a limit one byte above the largest size, so that a file that
    // grew meanwhile shows as a different count.
    const std::size_t limit = max_manifest_bytes + 1;
    bytes.resize(limit);
    std::size_t filled = 0;
    // ReadFile may return fewer bytes than asked, so reading goes on until the end of the file or
    // the limit.
    while (filled < limit) {
      DWORD read = 0;
      if (!ReadFile(handle.get(), bytes.data() + filled, static_cast<DWORD>(limit - filled), &read, nullptr))
        return std::unexpected("无法读取随包资源清单");
      if (read == 0) break;
      filled += read;
    }
    bytes.resize(filled);
    // Catches a shorter file as well: a size of 5000 with only 4096 bytes read fails here.
    if (filled != static_cast<std::uint64_t>(size.QuadPart)) return std::unexpected("随包资源清单读取期间发生变化");
  }
  auto verified = verify_delivered_manifest(bytes);
  if (!verified) return std::unexpected(verified.error());
  return std::optional<ReleaseManifest>(std::move(*verified));
}

}  // namespace tv::download
