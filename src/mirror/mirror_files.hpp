#pragma once
// The package mirror's files in `installers`: path checks, the completed package
// found again, the reset of the completion record, package hashing and the
// reporters of failed mirror-download steps.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/io_error.hpp"

namespace tv::mirror {

inline constexpr std::wstring_view partial_file_name = L"codex-mirror.partial";
inline constexpr std::wstring_view resume_record_name = L"codex-mirror.resume.json";
inline constexpr std::wstring_view lock_file_name = L"codex-mirror.lock";
inline constexpr std::wstring_view completion_record_name = L"codex-mirror.complete.json";

// "codex-<sha256>.msix".
[[nodiscard]] std::wstring completed_package_name(std::string_view sha256);

// Absent, or present as neither a directory nor any reparse point: accepted.
// "无法检查下载文件" when the lookup fails otherwise, "下载路径不是普通文件" else.
[[nodiscard]] std::expected<void, std::string> check_mirror_file_path(const std::filesystem::path& path);

struct CompletedInstaller {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// The package the completion record names, when it is still there with its size
// and digest; none at the first check that fails. Logs nothing.
[[nodiscard]] std::optional<CompletedInstaller> find_completed_installer(const std::filesystem::path& installers,
                                                                         const std::filesystem::path& record);

// SHA-256 of a package file, read in 64 KiB pieces: "无法读取安装包" when it cannot
// be opened, "无法校验安装包" when a read fails.
[[nodiscard]] std::expected<std::string, std::string> hash_installer_file(const std::filesystem::path& path);

// Under codex-mirror.lock (one try), replaces the completion record with "{}".
[[nodiscard]] std::expected<void, std::string> reset_mirror_completion(const std::filesystem::path& data_directory);

// Reporters: with an error, log the step as failed (kind and system code) and give
// its text for the user; without one, nothing.
[[nodiscard]] std::optional<std::string> mirror_activate_failed(const std::optional<diagnostics::IoError>& error);
[[nodiscard]] std::optional<std::string> mirror_cache_cleanup_failed(const std::optional<diagnostics::IoError>& error);
[[nodiscard]] std::optional<std::string> mirror_file_sync_failed(const std::optional<diagnostics::IoError>& error);
[[nodiscard]] std::optional<std::string> mirror_file_open_failed(const std::optional<diagnostics::IoError>& error);
[[nodiscard]] std::optional<std::string> mirror_disk_space_failed(const std::optional<diagnostics::IoError>& error);
[[nodiscard]] std::optional<std::string> mirror_cache_repair_failed(const std::optional<diagnostics::IoError>& error);

// Logs `mirror_hash` as failed with the text of a failed hash; the result is passed on.
[[nodiscard]] std::expected<std::string, std::string> mirror_hash_failed(std::expected<std::string, std::string> result);

}  // namespace tv::mirror
