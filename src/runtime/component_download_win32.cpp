#include "runtime/component_download.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include "diagnostics/log.hpp"
#include "download/content_range.hpp"
#include "download/download_files.hpp"
#include "download/lock_file.hpp"
#include "download/partial_file.hpp"
#include "http/http_client.hpp"
#include "runtime/component_download_rules.hpp"

namespace tv::runtime {
namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<std::filesystem::path, std::string>;
using namespace std::chrono_literals;

constexpr http::Limits component_limits{15s, 60s, std::nullopt};
// Each read gives what one wait found (see http::ReadMode::synchronous), so the
// buffer only caps a piece; the pieces, not the buffer, are what is counted.
constexpr std::size_t read_piece = 64 * 1024;
constexpr auto progress_interval = 200ms;

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Enough free space for what is still to come, counted from `offset`.
std::optional<std::string> check_free_space(const std::filesystem::path& downloads, std::uint64_t bytes,
                                            std::uint64_t offset) {
  const auto free = download::free_space(downloads, download::FreeSpace::free_clusters);
  if (!free) return "无法检查下载磁盘空间";
  if (*free < bytes - offset) return "下载磁盘空间不足，请释放空间后重试";
  return std::nullopt;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

Result download_component(const download::Component& component, const std::filesystem::path& downloads,
                          std::string_view tool_id, const download::ByteProgress& progress) {
  if (auto pins = check_component_pins(component); !pins) return std::unexpected(pins.error());
  if (auto url = check_component_url(component.url); !url) return std::unexpected(url.error());
  {
    std::error_code error;
    std::filesystem::create_directories(downloads, error);
    if (error) return fail("无法创建下载目录");
  }
  const std::string name = component_cache_name(component);
  const std::filesystem::path cache = downloads / name;
  const std::filesystem::path lock_path = downloads / (name + ".lock");
  const std::filesystem::path partial = downloads / (name + ".partial");
  const std::uint64_t bytes = component.bytes;
  auto report = [&](std::uint64_t completed) { report_tool_progress(tool_id, progress, completed, bytes); };

  if (auto checked = download::check_download_path(lock_path); !checked) return std::unexpected(checked.error());
  auto lock = download::LockFile::acquire(lock_path);
  if (!lock) {
    return fail(lock.error() == download::LockFailure::busy ? "该组件正在下载，请稍后重试" : "无法锁定下载");
  }
  // From here on every return closes the lock file, which releases the lock.

  if (auto checked = download::check_download_path(cache); !checked) return std::unexpected(checked.error());
  diagnostics::log_stage("component_cache", "checking");
  if (path_exists(cache) && download::verify_downloaded_file(cache, component)) {
    diagnostics::log_stage("component_cache", "reused");
    report(bytes);
    return cache;
  }
  // An invalid cached file stays until a download replaces it.

  if (auto checked = download::check_download_path(partial); !checked) return std::unexpected(checked.error());
  std::uint64_t offset = download::file_length(partial).value_or(0);
  if (offset == bytes && download::verify_downloaded_file(partial, component)) {
    if (!download::replace_file(partial, cache)) return fail("无法完成下载文件替换");
    report(bytes);
    return cache;
  }
  if (offset >= bytes) {
    // Complete but not the pinned file, or longer than it: start from zero.
    std::error_code error;
    std::filesystem::remove(partial, error);
    if (error) return fail("无法清理未完成下载");
    offset = 0;
  }
  if (auto space = check_free_space(downloads, bytes, offset)) return fail(*space);

  auto client = http::Client::create(component_limits, http::secure_redirects(10), http::ReadMode::synchronous);
  if (!client) return fail("无法初始化下载");
  http::GetRequest request{component.url, {}};
  if (offset > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
  diagnostics::log_progress("component_resume", offset, bytes);

  auto response = client->get(request);
  if (!response) {
    // A refused redirect (to http, with credentials, one too many) is a failed
    // connection like any other: nothing was received from where it pointed.
    diagnostics::log_stage("component_request", response.error().timed_out ? "timeout" : "failed");
    return fail("下载连接失败，进度已保留");
  }
  diagnostics::log_http_response("component_response", response->status());
  switch (response->status()) {
    case 200:
      offset = 0;  // the whole file: the partial file starts over
      break;
    case 206: {
      const auto range = response->header("content-range");
      const bool visible = range && std::all_of(range->begin(), range->end(), [](char c) {
                             return c == '\t' || (c >= 0x20 && c <= 0x7E);
                           });
      if (!visible || !download::parse_component_content_range(*range, offset, bytes))
        return fail("下载服务器返回的续传位置无效");
      break;
    }
    default:
      return fail("下载服务器暂时不可用，进度已保留");
  }
  if (response->header("content-length") && response->content_length() != bytes - offset)
    return fail("下载服务器返回的文件大小无效");
  if (auto space = check_free_space(downloads, bytes, offset)) return fail(*space);

  auto file = download::PartialFile::open(partial, offset > 0);
  if (!file) return fail("无法保存下载文件");
  std::uint64_t written = offset;
  report(written);
  auto last_report = Clock::now();

  const auto buffer = std::make_unique_for_overwrite<char[]>(read_piece);
  for (;;) {
    auto got = response->read_some(std::span<char>(buffer.get(), read_piece));
    if (!got) return fail("下载中断，可以继续下载");
    if (*got == 0) break;
    written += *got;
    if (written > bytes) return fail("下载大小超出已签名清单，已停止");
    if (!file->write_all(std::span<const char>(buffer.get(), *got))) return fail("无法写入下载文件，请检查磁盘空间");
    const auto now = Clock::now();
    if (now - last_report >= progress_interval || written == bytes) {
      report(written);
      last_report = now;
    }
  }
  if (!file->flush()) return fail("无法保存下载进度");
  file->close();
  if (auto verified = download::verify_downloaded_file(partial, component); !verified) {
    // A whole file with the wrong digest can never be resumed into the right one:
    // it goes now, so that the next try starts clean. A short file stays for resuming.
    if (download::file_length(partial) == bytes) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
    }
    return std::unexpected(verified.error());
  }
  if (!download::replace_file(partial, cache)) return fail("无法完成下载文件替换");
  return cache;
}

}  // namespace tv::runtime
