// Configuration save handler: request checks, the locked directory chain with the
// requesting user's own access checked before anything is created or written (to
// every directory created in, the Codex home, and each existing file the save will
// move aside or replace), then the connection transaction under those locks.
#include <windows.h>

#include <chrono>
#include <vector>

#include "config/api_key.hpp"
#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "config/connection_transaction.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/open_relative_win32.hpp"
#include "diagnostics/operation_log.hpp"
#include "diagnostics/own_thread.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/process_identity.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "installation/configuration_root.hpp"
#include "installation/installation_settings.hpp"
#include "installation/save_handler.hpp"
#include "installation/user_access.hpp"

namespace tv::installation {
namespace {

using diagnostics::Event;
using diagnostics::win32::UniqueHandle;
using diagnostics::win32::is_plain_directory;
using diagnostics::win32::last_error;

constexpr std::string_view create_failed_text = "无法创建官方配置目录";
constexpr std::string_view metadata_failed_text = "无法检查官方配置目录";
constexpr std::string_view lock_failed_text = "无法锁定官方配置目录，请关闭正在移动该目录的程序";
constexpr std::string_view recheck_failed_text = "无法复验已锁定配置目录";
constexpr std::string_view changed_text = "官方配置目录在锁定期间发生变化";

std::timed_mutex running_save;

// The events of one save, stamped, written to the local log and kept for the reply.
struct Collector {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::optional<diagnostics::OperationLog> log;
  std::vector<Event> events;
};

void collect_worker_event(Collector& collector, Event event) {
  const auto elapsed = std::chrono::steady_clock::now() - collector.start;
  event.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  event.timestamp_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  if (collector.log) diagnostics::emit_operation_event(*collector.log, event, false);
  save_event_observed(event);
  if (collector.events.size() < max_reply_events) collector.events.push_back(std::move(event));
}

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// What the user needs on the directory that will hold the two files, and on the
// directory in which a missing level is created.
constexpr DWORD home_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
constexpr DWORD parent_rights = FILE_ADD_SUBDIRECTORY;

std::expected<void, std::string> require_user_access(HANDLE directory, const std::wstring& path, DWORD rights) {
  auto allowed = user_has_access(directory, path, rights);
  if (!allowed) {
    diagnostics::log_io_failure("configuration_root_access", allowed.error());
    return fail(user_access_unknown_text);
  }
  if (!*allowed) return fail(user_may_not_write_text);
  return {};
}

// The whole chain is looked up before any level is created: the levels that exist
// must be plain directories, and below a missing level nothing may be found, since
// Windows would then read that path as something else than a new directory (a
// device, say). What can be refused is refused before anything is created.
std::expected<void, std::string> check_directory_chain(const std::vector<std::wstring>& levels) {
  bool below_missing = false;
  for (const std::wstring& level : levels) {
    auto metadata = diagnostics::win32::entry_metadata(level);
    if (!metadata && diagnostics::win32::is_not_found(metadata.error())) {
      below_missing = true;
      continue;
    }
    if (below_missing) return fail(root_unsupported_component_text);
    if (!metadata) {
      diagnostics::log_io_failure("configuration_root_metadata",
                                  diagnostics::os_error(static_cast<std::int32_t>(metadata.error())));
      return fail(metadata_failed_text);
    }
    if (!is_plain_directory(metadata->dwFileAttributes)) return fail(config::home_chain_not_plain_text);
  }
  return {};
}

// Every directory from the drive root down to `root`, created where missing and
// held open (traverse and list access, read and write sharing, no delete sharing)
// so that none of them can be moved or deleted while the save runs.
std::expected<std::vector<UniqueHandle>, std::string> lock_directory_chain(const std::wstring& root) {
  std::vector<UniqueHandle> held;
  const auto levels = diagnostics::windows_path_levels(root);
  if (auto checked = check_directory_chain(levels); !checked) return std::unexpected(checked.error());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::wstring& level = levels[i];
    auto metadata = diagnostics::win32::entry_metadata(level);
    if (!metadata) {
      if (!diagnostics::win32::is_not_found(metadata.error())) {
        diagnostics::log_io_failure("configuration_root_metadata",
                                    diagnostics::os_error(static_cast<std::int32_t>(metadata.error())));
        return fail(metadata_failed_text);
      }
      // Nothing is created where the user could not create it.
      if (held.empty()) return fail(metadata_failed_text);
      if (auto access = require_user_access(held.back().get(), levels[i - 1], parent_rights); !access)
        return std::unexpected(access.error());
      if (!CreateDirectoryW(level.c_str(), nullptr)) return fail(create_failed_text);
      metadata = diagnostics::win32::entry_metadata(level);
      if (!metadata) {
        diagnostics::log_io_failure("configuration_root_metadata",
                                    diagnostics::os_error(static_cast<std::int32_t>(metadata.error())));
        return fail(metadata_failed_text);
      }
    }
    if (!is_plain_directory(metadata->dwFileAttributes)) return fail(config::home_chain_not_plain_text);
    path_item_checked("save_directory", level);
    HANDLE handle = CreateFileW(level.c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      diagnostics::log_io_failure("configuration_root_lock", last_error());
      return fail(lock_failed_text);
    }
    UniqueHandle owned(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return fail(recheck_failed_text);
    if (!is_plain_directory(info.dwFileAttributes)) return fail(changed_text);
    held.push_back(std::move(owned));
  }
  if (held.empty()) return fail(root_not_absolute_text);
  if (auto access = require_user_access(held.back().get(), levels.back(), home_rights); !access)
    return std::unexpected(access.error());
  return held;
}

// The existing files of the Codex home that a save moves aside, replaces or (the
// legacy record) archives: the user must be able to do that to each of them.
std::expected<void, std::string> require_user_may_replace_files(HANDLE home, const std::wstring& home_path) {
  for (const std::string_view name : {config::config_file_name, config::auth_file_name, config::legacy_record_name}) {
    const std::wstring wide_name(name.begin(), name.end());
    auto file = diagnostics::win32::open_relative(home, wide_name, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
    if (!file) {
      if (diagnostics::win32::is_not_found_status(file.error())) continue;
      diagnostics::log_io_failure("configuration_root_access", diagnostics::win32::status_error(file.error()));
      return fail(user_access_unknown_text);
    }
    auto allowed = user_may_replace(home, home_path, file->get(), diagnostics::join_windows_path(home_path, wide_name));
    if (!allowed) {
      diagnostics::log_io_failure("configuration_root_access", allowed.error());
      return fail(user_access_unknown_text);
    }
    if (!*allowed) return fail(user_may_not_write_text);
  }
  return {};
}

std::expected<void, std::string> run_save(const ConfigurationRequest& request, Collector& collector) {
  if (auto key = config::check_api_key(request.key); !key) return std::unexpected(key.error());
  if (auto rendered = config::render_codex_config(request.model, request.base, request.shell_path); !rendered)
    return std::unexpected(rendered.error());
  if (auto root = check_configuration_root(request.root.native()); !root) return std::unexpected(root.error());
  // From the first directory created until the transaction and its undo are over,
  // the process is not ended from inside (see wait_for_running_save).
  std::lock_guard running(running_save);
  auto held = lock_directory_chain(request.root.native());
  if (!held) return std::unexpected(held.error());
  if (auto files = require_user_may_replace_files(held->back().get(), request.root.native()); !files)
    return std::unexpected(files.error());
  auto saved = config::connection_transaction(request.root, request.model, request.base, request.key,
                                              request.shell_path,
                                              [&collector](Event event) { collect_worker_event(collector, std::move(event)); });
  // The handles close in the order they were opened.
  for (auto& handle : *held) handle.reset();
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace

Reply save_connection_admin(ConfigurationRequest request) {
  struct Wiper {
    ConfigurationRequest& request;
    ~Wiper() { request.wipe_secrets(); }
  } wiper{request};
  const auto identity = diagnostics::process_identity();
  if (!identity) return Reply{identity.error(), {}};
  if (!identity->elevated) return Reply{std::string(save_not_elevated_text), {}};

  Collector collector;
  if (auto data = diagnostics::data_directory())
    collector.log = diagnostics::begin_operation_log(*data, "save_connection_admin");
  collector.start = std::chrono::steady_clock::now();
  auto saved = run_save(request, collector);
  if (collector.log) diagnostics::finish_operation_log(*collector.log, saved.has_value());
  Reply reply;
  if (!saved) reply.error = saved.error();
  reply.events = std::move(collector.events);
  return reply;
}

std::optional<Reply> blocking_save_connection_admin(ConfigurationRequest request) {
  auto reply = diagnostics::run_on_own_thread([&] { return save_connection_admin(std::move(request)); });
  // The thread may not have started, so the handler may never have taken the key.
  if (!reply) request.wipe_secrets();
  return reply;
}

std::unique_lock<std::timed_mutex> wait_for_running_save(std::chrono::milliseconds limit) {
  return std::unique_lock(running_save, limit);
}

}  // namespace tv::installation
