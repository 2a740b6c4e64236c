#pragma once
// Checks of component files on disk: may a path be written, does a file match its
// manifest entry, and a rename that waits out another program's brief hold.
#include <expected>
#include <filesystem>
#include <string>

#include "diagnostics/io_error.hpp"
#include "download/manifest.hpp"

namespace tv::download {

// Absent or anything but a directory or a link/junction (a name-surrogate reparse
// point): accepted. "无法检查下载路径" when the lookup fails otherwise,
// "下载路径不是普通文件，已停止写入" for a directory or link.
[[nodiscard]] std::expected<void, std::string> check_download_path(const std::filesystem::path& path);

// Exactly the entry's size (checked first, without hashing) and its SHA-256, read
// in 64 KiB pieces; the entry's digest is compared without regard to case.
[[nodiscard]] std::expected<void, std::string> verify_downloaded_file(const std::filesystem::path& path,
                                                                      const Component& component);

// Renames (replacing an existing file), retrying access, sharing and lock
// violations every 100 ms until five whole seconds have passed, but only while the
// destination does not exist. Gives the last system error on failure.
[[nodiscard]] std::expected<void, diagnostics::IoError> rename_with_retry(const std::filesystem::path& source,
                                                                           const std::filesystem::path& destination);

}  // namespace tv::download
