/*
 * Reads a configuration file whole, under a size cap and with a UTF-8 check, and supplies such
 * reads to inspect_connection_with. The entry is examined by path first and again through the open
 * handle, and the bytes come from that same handle. Absence at either stage is a success with an
 * empty optional; other failures come back as user texts.
 */
#include <windows.h>

#include <algorithm>

#include "config/connection_inspection.hpp"
#include "config/file_metadata_win32.hpp"
#include "config/unicode_text.hpp"
#include "diagnostics/operation_log.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::config {
namespace {

using diagnostics::win32::UniqueHandle;

std::string step_failure(std::string_view step, const std::filesystem::path& path, const diagnostics::IoError& error) {
  return diagnostics::file_failure_message(diagnostics::file_failure_event(step, path, error, 1));
}

using diagnostics::win32::last_error;

}  // namespace

std::expected<std::optional<std::string>, std::string> read_official_config_file(const std::filesystem::path& path) {
  auto metadata = metadata_of_entry(path);
  // A missing entry is let through: the open below settles whether the file is absent.
  if (!metadata && !is_not_found(metadata.error())) return std::unexpected(step_failure("检查文件属性", path, metadata.error()));
  if (metadata) {
    if (metadata->attributes & (attribute_reparse_point | attribute_directory))
      return std::unexpected(std::string(config_path_invalid_text));
    if (metadata->size > config_file_max_bytes) return std::unexpected(std::string(config_too_large_text));
  }

  // The file itself, never through a link; its type and size are checked again on
  // the open handle, so that an entry swapped after the check is not read.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    auto error = last_error();
    if (is_not_found(error)) return std::optional<std::string>{};
    return std::unexpected(step_failure("读取配置", path, error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(step_failure("读取配置", path, last_error()));
  if (info.dwFileAttributes & (attribute_reparse_point | attribute_directory))
    return std::unexpected(std::string(config_path_invalid_text));
  // The size comes in two 32-bit halves: high 1 and low 0 mean 4,294,967,296 bytes, which the low
  // half alone would show as 0.
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > config_file_max_bytes) return std::unexpected(std::string(config_too_large_text));

  // Room for one byte more than expected tells a file that grew since its size was read.
  constexpr std::size_t limit = config_file_max_bytes;
  // A 10-byte file gets an 11-byte buffer: one read brings 10 bytes, the next has room for 1 and
  // brings 0, so the loop ends without growing the buffer.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      // A full buffer means the file grew. The buffer stops growing at limit + 1 = 33,554,433
      // bytes, and filling that last byte proves the file is over the cap.
      if (filled > limit) return std::unexpected(std::string(config_too_large_text));
      text.resize(std::min(text.size() + 65536, limit + 1));
    }
    DWORD read = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(text.size() - filled, std::size_t{1} << 20));
    if (!ReadFile(file.get(), text.data() + filled, want, &read, nullptr))
      return std::unexpected(step_failure("读取配置", path, last_error()));
    // A successful read of 0 bytes is the end of the file, so `want` must not be 0; the growth
    // step above sees to that.
    if (read == 0) break;
    filled += read;
  }
  text.resize(filled);
  if (!valid_utf8(text))
    return std::unexpected(step_failure(
        "读取配置", path, diagnostics::custom_error(diagnostics::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return text;
}

std::expected<std::optional<ExistingConnection>, std::string> inspect_connection(const std::filesystem::path& home) {
  return inspect_connection_with([&home](std::string_view name) {
    // Widening byte by byte is right only for ASCII, which both file names are.
    return read_official_config_file(home / std::filesystem::path(std::wstring(name.begin(), name.end())));
  });
}

}  // namespace tv::config
