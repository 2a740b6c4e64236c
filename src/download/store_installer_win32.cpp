/*
 * Puts a checked Store installer into the staging directory, from a delivered file or from the
 * network. The public entry settles the pinned digest, the staging directory and the program
 * folder, then takes exactly one of the two routes. Both write through a temporary file in the
 * staging directory, then flush, close and rename it to a name that carries the digest. They
 * differ in order: the delivered file has its digest and signature checked before it is copied,
 * while a download is hashed once it is complete and has its signature checked under its final
 * name.
 */
#include "download/store_installer.hpp"

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/partial_file.hpp"
#include "download/store_installer_pin.hpp"
#include "download/store_installer_rules.hpp"
#include "http/http_client.hpp"
#include "mirror/mirror_files.hpp"
#include "windows_store/store_repair.hpp"

namespace tv::download {
namespace {

using Result = std::expected<StagedStoreInstaller, std::string>;
using diagnostics::log_stage;
using namespace std::chrono_literals;

constexpr std::size_t copy_piece = 64 * 1024;
// Each read gives what one wait found (see http::ReadMode::synchronous); the
// buffer only caps a piece.
constexpr std::size_t read_piece = 64 * 1024;
constexpr std::string_view progress_text = "正在下载 Microsoft Store 官方安装程序";

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

// A: the delivered copy, hashed, checked and copied into the staging directory.
Result stage_delivered_copy(const std::filesystem::path& delivered, const std::filesystem::path& staging,
                            const std::string& pinned) {
  if (auto checked = diagnostics::check_resource_path(delivered, diagnostics::ResourceKind::file); !checked)
    return std::unexpected(checked.error());
  const auto digest = mirror::hash_installer_file(delivered);
  if (!digest) return std::unexpected(digest.error());
  // An exact text comparison, so both digests need the same letter case; the pin arrives in lower
  // case from `pinned_store_installer_digest`.
  if (*digest != pinned) return fail("内置微软商店安装程序完整性校验失败，请重新下载助手");
  if (auto signed_ = windows_store::store_installer_signature(delivered); !signed_)
    return std::unexpected(signed_.error());

  // Created in the staging directory itself, so the replacement below only changes a name within
  // one directory.
  auto temporary = TemporaryFile::create(staging);
  if (!temporary) return fail("无法暂存内置商店安装程序");
  const diagnostics::win32::UniqueHandle source(CreateFileW(delivered.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source) return fail("无法读取内置商店安装程序");
  std::vector<char> buffer(copy_piece);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return fail("无法准备内置商店安装程序");
    // A successful `ReadFile` with zero bytes marks the end of the file; a read error has already
    // returned above.
    if (got == 0) break;
    if (!temporary->file().write_all(std::span<const char>(buffer.data(), got))) return fail("无法准备内置商店安装程序");
  }
  if (!temporary->file().flush()) return fail("无法保存内置商店安装程序");
  // Closed before the replacement, because Windows can refuse to rename a file that still has an
  // open handle.
  temporary->file().close();
  const std::filesystem::path staged = staging / staged_store_installer_name(pinned);
  if (!replace_file(temporary->path(), staged)) return fail("无法完成内置商店安装程序准备");
  // Called only once the file stands under its final name; every earlier return leaves the
  // temporary file unkept.
  temporary->keep();
  log_stage("store_installer_bundle", "verified_and_staged");
  return StagedStoreInstaller{staged, pinned};
}

// B: the download from the one allowed address.
Result download_installer(const std::filesystem::path& staging, const std::string& pinned,
                          const ByteProgress& progress) {
  // The client asks the policy about each redirect, so a foreign target is not requested at all.
  auto client = http::Client::create({0ms, std::nullopt, 180s}, store_installer_redirect_policy,
                                     http::ReadMode::synchronous);
  if (!client) return fail("无法初始化商店下载");
  log_stage("store_installer_download", "started");
  auto response = client->get({store_installer_url(), {}});
  if (!response) return fail("无法从 Tessarin 主站下载商店安装程序，请检查网络后重试");
  diagnostics::log_http_response("store_installer_download", response->status());
  // A redirect that the policy stopped arrives here as the final response, and its 3xx status
  // fails the range test. The URL test then covers the address that really answered.
  if (response->status() < 200 || response->status() > 299 || !official_store_installer_url(response->url()))
    return fail("主站未返回有效的商店安装程序，请稍后重试");
  // Zero stands for an undeclared length. It passes this early size test and switches off the
  // comparison after the loop, which leaves the running count as the size limit.
  const std::uint64_t declared = response->content_length().value_or(0);
  if (declared > store_installer_size_limit) return fail("微软商店安装程序大小异常");

  auto temporary = TemporaryFile::create(staging);
  if (!temporary) return fail("无法暂存商店安装程序");
  std::uint64_t received = 0;
  const auto buffer = std::make_unique_for_overwrite<char[]>(read_piece);
  for (;;) {
    auto got = response->read_some(std::span<char>(buffer.get(), read_piece));
    if (!got) return fail("商店安装程序下载中断，请重试");
    if (*got == 0) break;
    received += *got;
    // Counted and tested before the write, so the temporary file cannot grow past the limit
    // whatever length was declared. Exactly 33554432 bytes still pass; one more ends the download.
    if (received > store_installer_size_limit) return fail("微软商店安装程序超过大小限制");
    if (!temporary->file().write_all(std::span<const char>(buffer.get(), *got)))
      return fail("无法保存商店安装程序，请检查磁盘空间");
    send_progress(progress, "download", progress_text, received, declared);
    diagnostics::log_progress("store_installer_download", received, declared);
  }
  // With 1000 bytes declared, 900 received is an error; with none declared, 900 is accepted here
  // and the digest decides. An empty body fails in both cases.
  if (received == 0 || (declared != 0 && declared != received)) return fail("商店安装程序未下载完整，请重试");
  if (!temporary->file().flush()) return fail("无法保存商店安装程序");
  temporary->file().close();
  // Hashed from the closed file on disk, so the digest covers what was written and not merely what
  // was received.
  const auto digest = mirror::hash_installer_file(temporary->path());
  if (!digest) return std::unexpected(digest.error());
  if (*digest != pinned) return fail("主站商店安装程序与当前助手记录的文件摘要不符，已停止安装");
  // The digest equals the pin by now, so both routes stage under the same name and a later run
  // replaces the earlier file.
  const std::filesystem::path staged = staging / staged_store_installer_name(*digest);
  if (!replace_file(temporary->path(), staged)) return fail("无法完成商店安装程序下载");
  temporary->keep();
  // A staged file that fails here stays; the next successful acquisition replaces it.
  if (auto signed_ = windows_store::store_installer_signature(staged); !signed_)
    return std::unexpected(signed_.error());
  log_stage("store_installer_download", "completed");
  return StagedStoreInstaller{staged, *digest};
}

}  // namespace

Result acquire_store_installer_from(const std::optional<std::filesystem::path>& executable,
                                    const std::filesystem::path& data_directory, const ByteProgress& progress) {
  // Without a pinned digest nothing could be verified: nothing is read or fetched.
  const auto pinned = pinned_store_installer_digest();
  if (!pinned) return fail("当前助手版本未记录商店安装程序的文件摘要，无法准备商店安装程序");
  const auto staging = diagnostics::resolve_managed_directory(data_directory, L"store-installer");
  if (!staging) return std::unexpected(staging.error());
  // An unknown executable path is an error of its own and does not count as a missing delivered
  // copy, so no download starts.
  if (!executable) return fail("无法定位内置商店安装程序");
  const std::filesystem::path program_folder = executable->parent_path();
  if (!executable->has_filename() || program_folder.empty()) return fail("助手目录无效");
  const std::filesystem::path delivered = program_folder / L"Components" / L"Store" / L"MicrosoftStoreInstaller.exe";
  // A delivered file that is present settles the route: if it then fails a check, that error is
  // returned and the download is not tried as a substitute.
  if (diagnostics::win32::followed_metadata(delivered.wstring()))
    return stage_delivered_copy(delivered, *staging, *pinned);
  return download_installer(*staging, *pinned, progress);
}

Result acquire_store_installer(const std::filesystem::path& data_directory, const ByteProgress& progress) {
  return acquire_store_installer_from(diagnostics::running_executable(), data_directory, progress);
}

}  // namespace tv::download
