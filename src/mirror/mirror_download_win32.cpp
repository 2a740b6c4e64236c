/*
 * Fetches the package from the mirror into the installers folder, or returns one completed by an
 * earlier run. Under the lock it looks for a completed package, decides from the stored ETag and
 * the partial file's length whether to resume, checks the response, appends the body, then hashes
 * the file and moves it to a name made from its digest. The resume record and the partial file
 * belong together: the record names the version the bytes came from, and a null ETag makes the
 * next run start at zero. The completion record comes last, when the package is in place.
 */
#include "mirror/mirror_download.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include "atomic/atomic_write.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/download_endpoints.hpp"
#include "download/lock_file.hpp"
#include "download/partial_file.hpp"
#include "http/http_client.hpp"
#include "mirror/mirror_files.hpp"
#include "mirror/records.hpp"

namespace tv::mirror {
namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<std::filesystem::path, std::string>;
using diagnostics::log_stage;
using namespace std::chrono_literals;

constexpr http::Limits mirror_limits{20s, 90s, std::nullopt};
// A longer partial file is not continued; the download starts again from byte 0.
constexpr std::uint64_t largest_resumable = 2147483647;
// Each read gives what one wait found (see http::ReadMode::synchronous); the
// buffer only caps a piece.
constexpr std::size_t read_piece = 64 * 1024;
constexpr std::string_view progress_text = "正在从镜像下载 Codex 离线包";
// Replaces the resume record when the partial bytes must not be continued, so the next run has no
// ETag to resume with.
constexpr std::string_view no_etag_record = R"({"etag":null})";
// The resume record is a few dozen bytes; anything far larger is not one.
constexpr std::uint64_t resume_read_limit = 64 * 1024;

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

// A missing, unreadable or oversized file gives nullopt alike.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const diagnostics::win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  // The one extra byte reveals a file over the limit: 65536 bytes are accepted, while byte 65537
  // ends the read with nullopt.
  std::string bytes(resume_read_limit + 1, '\0');
  std::size_t held = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + held, static_cast<DWORD>(bytes.size() - held), &got, nullptr))
      return std::nullopt;
    if (got == 0) break;
    held += got;
    if (held > resume_read_limit) return std::nullopt;
  }
  bytes.resize(held);
  return bytes;
}

bool write_record(const std::filesystem::path& path, std::string_view bytes) {
  return atomic::atomic_write(path, bytes, false, {}).has_value();
}

// The ETag of a response when it is a strong tag of printable ASCII.
std::optional<std::string> response_etag(const http::Response& response) {
  const auto value = response.header("ETag");
  if (!value) return std::nullopt;
  const bool printable =
      std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!printable || !is_valid_etag(*value)) return std::nullopt;
  return std::string(*value);
}

// Brings a result into the form the mirror_..._failed helpers take, where nullopt means success.
std::optional<diagnostics::IoError> error_of(const std::expected<void, diagnostics::IoError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A file that is already gone counts as a failure too.
std::optional<diagnostics::IoError> remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return std::nullopt;
  return diagnostics::win32::last_error();
}

// Only a definite "not found" counts as absent. After any other error, such as denied access, the
// file is taken to exist, so the caller tries to hash it instead of moving another file onto it.
bool file_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
         !diagnostics::win32::is_not_found(GetLastError());
}

}  // namespace

Result download_from_mirror(const std::filesystem::path& data_directory, const download::ByteProgress& progress) {
  auto client = http::Client::create(mirror_limits, http::secure_redirects(10), http::ReadMode::synchronous);
  if (!client) return fail("无法初始化镜像下载");
  const auto installers = diagnostics::resolve_managed_directory(data_directory, L"installers");
  if (!installers) return std::unexpected(installers.error());
  const std::filesystem::path partial = *installers / partial_file_name;
  const std::filesystem::path resume = *installers / resume_record_name;
  const std::filesystem::path lock_path = *installers / lock_file_name;
  const std::filesystem::path complete = *installers / completion_record_name;
  // All four paths are checked before the first of them, the lock file, is opened.
  for (const auto* path : {&partial, &resume, &lock_path, &complete})
    if (auto checked = check_mirror_file_path(*path); !checked) return std::unexpected(checked.error());

  auto lock = download::LockFile::try_acquire(lock_path);
  if (!lock) {
    diagnostics::log_io_failure("mirror_lock", lock.error().error);
    return fail(lock.error().reason == download::LockFailure::busy ? "官方安装包正在下载，请稍后重试"
                                                                   : "无法锁定下载");
  }
  // The lock holds until this call returns, on every path.

  log_stage("mirror_cache", "checking");
  if (const auto cached = find_completed_installer(*installers, complete)) {
    log_stage("mirror_cache", "verified_hit");
    // Reports the full size as both received and total, so a cached package shows as finished.
    download::send_progress(progress, "download", progress_text, cached->bytes, cached->bytes);
    return cached->path;
  }
  log_stage("mirror_cache", "miss_or_invalid");

  const auto stored_etag = keep_valid_etag(read_mirror_resume(read_small_file(resume)));
  std::uint64_t offset = download::file_length(partial).value_or(0);
  // Without an ETag nothing ties the partial bytes to the server's file. From here until the
  // response is handled, an offset above 0 implies that stored_etag has a value, which the
  // dereference below relies on.
  if (!stored_etag || offset > largest_resumable) offset = 0;
  diagnostics::log_progress("mirror_resume", offset, 0);
  log_stage("mirror_request", "started");

  const std::string url(download::codex_mirror_url());
  http::GetRequest request{url, {}};
  if (offset > 0) {
    // With 1000 bytes held this asks for "bytes=1000-", the rest from byte 1000 on. If-Range makes
    // the server send the whole file with status 200 when its ETag no longer matches.
    request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
    request.headers.push_back({"If-Range", *stored_etag});
  }
  auto response = client->get(request);
  if (!response) {
    log_stage("mirror_request", "failed");
    return fail("镜像连接失败，请检查网络后重试");
  }
  diagnostics::log_http_response("mirror_request", response->status());

  // The server has nothing from this offset on, for instance because the partial file already has
  // the full length. The record is reset before the second request, so a run that breaks off here
  // does not repeat the same range. That request carries no Range and is not retried.
  if (offset > 0 && response->status() == 416) {
    if (!write_record(resume, no_etag_record)) return fail("无法重置下载进度");
    offset = 0;
    log_stage("mirror_resume", "restart_after_416");
    response = client->get({url, {}});
    if (!response) {
      log_stage("mirror_request", "failed");
      return fail("镜像连接失败，请重试");
    }
    diagnostics::log_http_response("mirror_request", response->status());
  }

  const auto etag = response_etag(*response);
  std::uint64_t total = 0;
  if (response->status() == 200) {
    // The body is the whole package even if a range was asked for, so bytes held so far are not
    // counted.
    offset = 0;
    if (!response->content_length()) return fail("镜像未提供安装包大小，请稍后重试");
    total = *response->content_length();
  } else if (response->status() == 206) {
    // A partial response can be joined to the held bytes only if a range was requested and both
    // ETags are equal. Otherwise the record is reset, and the next run downloads from the start.
    if (offset == 0 || !stored_etag || !etag || *stored_etag != *etag) {
      if (!write_record(resume, no_etag_record)) return fail("无法重置下载进度");
      log_stage("mirror_resume", "validator_mismatch");
      return fail("镜像续传版本已变化，请重试完整下载");
    }
    const auto range = response->header("Content-Range");
    const auto verdict = range ? parse_mirror_content_range(*range, offset) : MirrorContentRange{};
    if (!verdict.accepted || !verdict.length) return fail("镜像续传位置无效，请重新下载");
    // This is the length of the whole package; Content-Length of a partial response would cover
    // only the remaining bytes.
    total = *verdict.length;
  } else {
    return fail("镜像暂时无法提供安装包，请稍后重试");
  }
  if (total < 1 || total > max_package_bytes) {
    log_stage("mirror_size", "invalid");
    return fail("镜像安装包大小无效");
  }

  const auto free = download::free_space(*installers, download::FreeSpace::available_to_user);
  if (!free) return fail(*mirror_disk_space_failed(free.error()));
  // Only the missing bytes need room: a package of 1000 bytes with 400 held needs 600.
  if (*free < total - offset) return fail("磁盘空间不足，无法下载官方安装包");

  auto file = download::PartialFile::open(partial, offset > 0);
  if (!file) return fail(*mirror_file_open_failed(file.error()));
  // On a fresh start the file is flushed before the record names the new ETag. In the other order
  // a crash could leave old bytes beside a new ETag, and the next run would join two versions.
  if (offset == 0) {
    if (auto text = mirror_file_sync_failed(error_of(file->flush()))) return fail(*text);
  }
  // Saved before the first byte is read, so an interruption at any later point can be resumed. A
  // response without a strong ETag is recorded as having none, and the next run starts over.
  if (!write_record(resume, write_resume(Resume{etag}))) return fail("无法保存下载进度");

  // Counts from the start of the file, resumed bytes included, so it can be compared with total.
  std::uint64_t received = offset;
  auto last_report = Clock::now();
  diagnostics::log_progress("mirror_download", received, total);
  download::send_progress(progress, "download", progress_text, received, total);
  const auto buffer = std::make_unique_for_overwrite<char[]>(read_piece);
  for (;;) {
    auto got = response->read_some(std::span<char>(buffer.get(), read_piece));
    if (!got) {
      log_stage("mirror_download", "interrupted");
      return fail("下载中断，重试时将尝试继续下载");
    }
    if (*got == 0) break;
    received += *got;
    // Checked before writing, so a piece that goes past the declared size never reaches the file.
    if (received > total) {
      log_stage("mirror_size", "exceeded");
      return fail("镜像返回的安装包超出声明大小");
    }
    if (auto written = file->write_all(std::span<const char>(buffer.get(), *got)); !written) {
      diagnostics::log_io_failure("mirror_file_write", written.error());
      return fail("无法保存安装包，请检查磁盘空间");
    }
    const auto now = Clock::now();
    // Reports are more than 200 ms apart, except that reaching the total is reported at once.
    if (now - last_report > 200ms || received == total) {
      diagnostics::log_progress("mirror_download", received, total);
      download::send_progress(progress, "download", progress_text, received, total);
      last_report = now;
    }
  }
  if (auto flushed = file->flush(); !flushed) {
    diagnostics::log_io_failure("mirror_file_sync", flushed.error());
    return fail("无法保存下载文件");
  }
  // Closed before the hash and the move, since an open handle can block a rename on Windows.
  file->close();
  // The body ended early; the partial file and its record stay, so the next run can ask for the
  // rest.
  if (received != total) {
    log_stage("mirror_size", "incomplete");
    return fail("安装包未下载完整，可重试继续下载");
  }

  log_stage("mirror_hash", "started");
  // The hash is taken from the file on disk, so it also covers bytes from earlier runs.
  const auto digest = mirror_hash_failed(hash_installer_file(partial));
  if (!digest) return std::unexpected(digest.error());
  log_stage("mirror_hash", "completed");

  const std::filesystem::path final_path = *installers / completed_package_name(*digest);
  if (auto checked = check_mirror_file_path(final_path); !checked) return std::unexpected(checked.error());
  if (!file_exists(final_path)) {
    if (auto text = mirror_activate_failed(error_of(download::replace_file(partial, final_path)))) return fail(*text);
  } else {
    // The name contains the digest, but only a new hash shows whether the contents still match it.
    // If they do, the partial file is a spare copy and is deleted; if not, the damaged file is
    // removed and the new one takes its place.
    const auto existing = hash_installer_file(final_path);
    if (!existing) return std::unexpected(existing.error());
    if (*existing == *digest) {
      if (auto text = mirror_cache_cleanup_failed(remove_file(partial))) return fail(*text);
    } else {
      log_stage("mirror_cache", "corrupt_repair");
      if (auto text = mirror_cache_repair_failed(remove_file(final_path))) return fail(*text);
      if (auto text = mirror_activate_failed(error_of(download::replace_file(partial, final_path)))) return fail(*text);
    }
  }
  // Written only after the package has its final name, so the record does not point to a file
  // still to be moved.
  if (!write_record(complete, write_complete(Complete{*digest, received}))) return fail("无法保存完整安装包记录");
  log_stage("mirror_download", "completed");
  return final_path;
}

}  // namespace tv::mirror
