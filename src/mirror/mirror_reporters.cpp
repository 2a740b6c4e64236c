// The reporters of failed mirror-download steps: one stage and one fixed text each.
#include "diagnostics/log.hpp"
#include "mirror/mirror_files.hpp"

namespace tv::mirror {
namespace {

// The shared path of the mirror_*_failed reporters that take an IoError. The stage goes to the log
// together with the error, the text goes to the caller, and the system code stays out of what the
// user reads.
std::optional<std::string> report(std::string_view stage, std::string_view text,
                                  const std::optional<diagnostics::IoError>& error) {
  if (!error) return std::nullopt;
  diagnostics::log_io_failure(stage, *error);
  return std::string(text);
}

}  // namespace

// This reporter and its siblings below differ only in stage and text. A caller can hand over an
// optional error as it is and take a returned text as the sign that the step failed.
std::optional<std::string> mirror_activate_failed(const std::optional<diagnostics::IoError>& error) {
  return report("mirror_activate", "无法完成安装包下载", error);
}
std::optional<std::string> mirror_cache_cleanup_failed(const std::optional<diagnostics::IoError>& error) {
  return report("mirror_cache_cleanup", "无法清理重复下载文件", error);
}
std::optional<std::string> mirror_file_sync_failed(const std::optional<diagnostics::IoError>& error) {
  return report("mirror_file_sync", "无法重置下载文件", error);
}
std::optional<std::string> mirror_file_open_failed(const std::optional<diagnostics::IoError>& error) {
  return report("mirror_file_open", "无法保存镜像安装包", error);
}
std::optional<std::string> mirror_disk_space_failed(const std::optional<diagnostics::IoError>& error) {
  return report("mirror_disk_space", "无法检查剩余磁盘空间", error);
}
std::optional<std::string> mirror_cache_repair_failed(const std::optional<diagnostics::IoError>& error) {
  return report("mirror_cache_repair", "无法修复损坏的安装包缓存", error);
}

// Takes the result by value and gives it back unchanged, so it can wrap a hash call in place. What
// is logged is the user text, since a failed hash_installer_file result carries no system code.
std::expected<std::string, std::string> mirror_hash_failed(std::expected<std::string, std::string> result) {
  if (!result) diagnostics::log_failure("mirror_hash", result.error());
  return result;
}

}  // namespace tv::mirror
