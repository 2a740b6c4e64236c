/*
 * Replaces config.toml and auth.json together, by renames that can be taken back.
 * connection_transaction checks the inputs, pins the home, takes the save lock and prechecks the
 * whole plan before apply_connection_plan touches either file. The pins and the lock are locals,
 * so they also cover the undo and the cleanup. The flags `backed_up`, `enabled` and `staged`
 * record how far the save came; undo and delete_own_staged_files act by them alone, so each flag
 * must change only when its step has succeeded.
 */
#include <windows.h>

#include <utility>

#include "atomic/atomic_write.hpp"
#include "config/api_key.hpp"
#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "config/connection_transaction.hpp"
#include "config/directory_pin_win32.hpp"
#include "config/file_metadata_win32.hpp"
#include "config/file_steps.hpp"
#include "config/test_seam.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/random_id.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::config {
namespace {

namespace fs = std::filesystem;
using config_move::ConnectionPlanEntry;
using diagnostics::file_failure_event;
using diagnostics::file_failure_message;
using diagnostics::IoError;
using diagnostics::new_event;

using diagnostics::win32::UniqueHandle;

using diagnostics::win32::last_error;

fs::path ascii_name(std::string_view name) { return fs::path(std::wstring(name.begin(), name.end())); }

std::string report_failure(std::string_view stage, const fs::path& path, const IoError& error, const EventSink& sink) {
  auto event = file_failure_event(stage, path, error, 1);
  // The text is made before the sink takes the event over.
  std::string text = file_failure_message(event);
  sink(std::move(event));
  return text;
}

// An entry whose metadata cannot be read counts as absent, whatever the error.
bool exists_following_links(const fs::path& path) { return metadata_following_links(path).has_value(); }

bool is_regular_file_following_links(const fs::path& path) {
  auto metadata = metadata_following_links(path);
  return metadata && !(metadata->attributes & attribute_directory);
}

// Opens the staged file again (it must exist) and forces its data to the disk.
std::expected<void, IoError> flush_staged(const fs::path& temp) {
  // A test can inject a failure here; it returns the way a system error would.
  if (auto injected = test_seam::reach("flush", temp, 1)) return std::unexpected(injected->error);
  // FlushFileBuffers needs a handle with write access, though nothing is written through it.
  UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::unexpected(last_error());
  if (!FlushFileBuffers(file.get())) return std::unexpected(last_error());
  return {};
}

std::expected<void, atomic::AtomicWriteError> write_staged(const fs::path& temp, std::string_view contents,
                                                           const EventSink& sink) {
  if (auto injected = test_seam::reach("atomic_write", temp, 1))
    return std::unexpected(atomic::AtomicWriteError{atomic::AtomicWriteError::FailedStage{temp, injected->step, injected->error, 1}});
  return atomic::atomic_write(temp, contents, true, file_stage_reporter(FileStageContext{temp, &sink}));
}

// The save lock: its file held open and locked over the whole range.
struct SaveLock {
  // Closing this handle releases the lock. The file itself stays in the home, and the next save
  // opens it again.
  UniqueHandle file;
};

std::expected<SaveLock, std::string> take_save_lock(const fs::path& lock_path, const EventSink& sink) {
  if (auto checked = check_config_target(lock_path, sink); !checked) return std::unexpected(checked.error());
  // Sharing is wide open on purpose: a second save can open the file too, and then fails at the
  // lock, where it is reported as busy and not as an open error.
  HANDLE handle = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(save_lock_open_failed(lock_path, last_error(), sink));
  SaveLock lock{UniqueHandle(handle)};
  // The zeroed offset starts the range at byte 0, and the two MAXDWORD halves of the length
  // stretch it over the whole file. The call fails at once instead of waiting for the other
  // holder.
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    // Taken before the handle is closed, since closing may overwrite the thread's last error.
    const IoError error = last_error();
    lock.file.reset();
    return std::unexpected(save_lock_busy(lock_path, error, sink));
  }
  return lock;
}

// Refuses a target that is read-only, or whose staged or backup name exists.
std::expected<void, std::string> precheck(const ConnectionPlanEntry& entry, const EventSink& sink) {
  if (auto checked = check_config_target(entry.target, sink); !checked) return checked;
  // No system call has failed at this point, so an access-denied error is supplied to give the
  // usual event and text. A target that does not exist yet passes.
  if (auto metadata = metadata_following_links(entry.target); metadata && (metadata->attributes & attribute_readonly))
    return std::unexpected(report_failure("检查原文件", entry.target, diagnostics::os_error(ERROR_ACCESS_DENIED), sink));
  if (exists_following_links(entry.backup) || exists_following_links(entry.temp))
    return std::unexpected(std::string(leftover_exists_text));
  return {};
}

// Moves back what the failed save moved, last entry first. Returns false when a
// step of the undo failed.
bool undo(std::vector<ConnectionPlanEntry>& plan, std::vector<bool>& staged, const EventSink& sink) {
  bool undone = true;
  for (std::size_t i = plan.size(); i-- > 0;) {
    auto& entry = plan[i];
    // The new file has to leave the target's name before the backup can return to it. If it
    // cannot, this entry's restore is skipped and the loop goes on to the next entry.
    if (entry.enabled) {
      if (!run_file_step(entry.target, entry.temp, entry.contents.view(), "撤回未完成写入", sink)) {
        undone = false;
        continue;  // the backup stays under its name beside the changed target
      }
      entry.enabled = false;
      // The file is back under its staged name, so the cleanup after the undo must find it marked.
      staged[i] = true;
    }
    // An entry backed up but not yet enabled comes straight here. One that had no old file is not
    // restored, so its target is absent again.
    if (entry.backed_up) {
      if (run_file_step(entry.backup, entry.target, std::nullopt, "还原原文件", sink)) entry.backed_up = false;
      else undone = false;
    }
  }
  return undone;
}

// Deletes the staged files that this save wrote and that are still under their
// staged names; a name that held something else is never touched.
void delete_own_staged_files(const std::vector<ConnectionPlanEntry>& plan, const std::vector<bool>& staged) {
  // The result of the delete is not used: a staged file that stays behind does not change what the
  // save reports.
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (staged[i] && is_regular_file_following_links(plan[i].temp)) DeleteFileW(plan[i].temp.c_str());
}

// Runs once the new files are enabled and returns nothing, so a record that cannot be moved does
// not turn a finished save into a failed one.
void archive_legacy_record(const fs::path& root, std::string_view token, const EventSink& sink) {
  const fs::path record = root / ascii_name(legacy_record_name);
  if (!exists_following_links(record)) return;
  if (!check_config_target(record, sink)) return;
  const fs::path archived = root / ascii_name(std::string(legacy_record_name) + ".bak-" + std::string(token));
  (void)run_file_step(record, archived, std::nullopt, "归档旧保存记录", sink);
}

}  // namespace

std::string random_token() { return diagnostics::random_identifier(); }

std::string save_lock_open_failed(const fs::path& lock_path, const IoError& error, const EventSink& sink) {
  return report_failure("打开保存锁", lock_path, error, sink);
}

std::string save_lock_busy(const fs::path& lock_path, const IoError& error, const EventSink& sink) {
  return report_failure("获取保存锁", lock_path, error, sink);
}

// Works in three passes: stage and flush all files, back up the old ones, enable the new ones. A
// full disk thus shows up while the old files are still in place. It returns at the first failure
// and leaves the flags for the caller's undo.
std::expected<void, std::string> apply_connection_plan(std::vector<ConnectionPlanEntry>& plan, std::vector<bool>& staged,
                                                       const EventSink& sink) {
  // resize sets only added places to false, so the caller passes an empty vector.
  staged.resize(plan.size(), false);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    auto& entry = plan[i];
    sink(new_event("保存文件", "started", entry.temp));
    if (auto checked = check_config_target(entry.temp, sink); !checked) return checked;
    if (auto written = write_staged(entry.temp, entry.contents.view(), sink); !written) {
      auto event = diagnostics::atomic_write_failure_event("原子保存", entry.temp, written.error());
      std::string text = file_failure_message(event);
      sink(std::move(event));
      return std::unexpected(std::move(text));
    }
    // Set before the flush, because a failed flush leaves a file that the cleanup must delete.
    // After a failed write it stays false, and the cleanup leaves the name alone.
    staged[i] = true;
    sink(new_event("替换文件", "completed", entry.temp));
    if (auto flushed = flush_staged(entry.temp); !flushed)
      return std::unexpected(report_failure("持久保存", entry.temp, flushed.error(), sink));
    sink(new_event("持久保存", "completed", entry.temp));
  }
  for (auto& entry : plan) {
    // On a first save there is nothing to move, and `backed_up` stays false so that undo looks for
    // no backup.
    if (!exists_following_links(entry.target)) continue;
    if (auto moved = run_file_step(entry.target, entry.backup, std::nullopt, "原地备份", sink); !moved) return moved;
    entry.backed_up = true;
  }
  // The test comes before the decrement, so the unsigned index never wraps inside the body: with
  // two entries it is 1, then 0. config.toml is planned first and so goes live last, when
  // auth.json is already in place.
  for (std::size_t i = plan.size(); i-- > 0;) {
    auto& entry = plan[i];
    if (auto moved = run_file_step(entry.temp, entry.target, entry.contents.view(), "启用新配置", sink); !moved) return moved;
    entry.enabled = true;
    // The staged name is free again; a later delete under it would not concern this save's file.
    staged[i] = false;
  }
  return {};
}

std::expected<fs::path, std::string> connection_transaction(const fs::path& root, std::string_view model,
                                                            std::string_view base, std::string_view key,
                                                            const std::optional<std::string>& shell_path,
                                                            const EventSink& sink) {
  // The inputs are checked and both texts rendered before the disk is touched, so a bad value
  // leaves no trace in the home.
  if (auto checked = check_api_key(key); !checked) return std::unexpected(checked.error());
  auto config_text = render_codex_config(model, base, shell_path);
  if (!config_text) return std::unexpected(config_text.error());
  // auth.json holds the key: its text and the plan that takes it over are wiped
  // when they go, on every path.
  auto auth_text = render_auth_json(key);
  if (!auth_text) return std::unexpected(std::string(auth_json_unprepared_text));

  sink(new_event("检查配置目录", "started", root));
  const auto split = diagnostics::split_final_name(root.native());
  if (!split) return std::unexpected(std::string(home_invalid_text));
  if (auto resolved = diagnostics::resolve_managed_directory(fs::path(split->parent), split->name); !resolved)
    return std::unexpected(resolved.error());

  // From here on every level of the home stays the directory that was checked.
  (void)test_seam::reach("pin", root, 1);
  auto pinned = pin_directory_chain(root);
  if (!pinned) {
    // Two kinds of failure arrive here: one with a system error, which gives the full failure
    // text, and one for a level that is not a plain directory, which has no error to show.
    const auto& failure = pinned.error();
    if (failure.error) return std::unexpected(report_failure("检查配置目录", failure.level, *failure.error, sink));
    sink(new_event("检查配置目录", "failed", failure.level));
    return std::unexpected(std::string(home_chain_not_plain_text));
  }

  // Taken before the precheck, so that another save under the same lock cannot change what the
  // precheck has seen.
  auto lock = take_save_lock(root / ascii_name(save_lock_name), sink);
  if (!lock) return std::unexpected(lock.error());

  const std::string token = random_token();
  std::vector<config_move::PlannedFile> files;
  // The order counts: apply_connection_plan enables from the back. The key's text is moved into
  // the list, not copied, so no second copy of it is made here.
  files.push_back({std::string(config_file_name), diagnostics::SecretText(*config_text)});
  files.push_back({std::string(auth_file_name), std::move(*auth_text)});
  auto plan = config_move::plan_connection_files(root, token, std::move(files));
  // All entries are checked before the first change, so a refusal here needs no undo.
  for (const auto& entry : plan)
    if (auto checked = precheck(entry, sink); !checked) return std::unexpected(checked.error());

  std::vector<bool> staged;
  auto applied = apply_connection_plan(plan, staged, sink);
  if (applied) {
    archive_legacy_record(root, token, sink);
    sink(new_event("连接配置完成", "completed"));
    return root / ascii_name(config_file_name);
  }

  // The undo comes first: it moves enabled files back to their staged names and marks them, and
  // the cleanup then deletes them.
  const bool undone = undo(plan, staged, sink);
  delete_own_staged_files(plan, staged);
  // The user gets the failure that stopped the save; a failed undo only adds its sentence to it.
  if (undone) return std::unexpected(applied.error());
  return std::unexpected(applied.error() + std::string(undo_failed_suffix));
}

}  // namespace tv::config
