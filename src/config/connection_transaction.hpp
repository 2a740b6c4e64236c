#pragma once
// Saves the relay connection into the Codex home: renders both files, takes the
// save lock, stages private copies, moves the existing files aside as backups,
// enables auth.json and then config.toml with a check of their bytes, and undoes
// what it did when a step fails. Every step goes to the sink as an Event. Runs in
// an elevated process only, synchronously on its thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/event_sink.hpp"
#include "config_move/rename_sibling.hpp"
#include "diagnostics/io_error.hpp"

namespace tv::config {

inline constexpr std::string_view home_invalid_text = "配置目录无效";
inline constexpr std::string_view home_chain_not_plain_text = "官方配置目录包含链接、重解析点或非目录项";
inline constexpr std::string_view leftover_exists_text = "暂存或备份文件已存在，请重新连接";
inline constexpr std::string_view undo_failed_suffix = "。原文件备份已保留，部分文件同时被修改；请关闭相关程序后重新连接";
inline constexpr std::string_view save_lock_name = ".tessarin-connection.lock";
inline constexpr std::string_view legacy_record_name = ".tessarin-connection-transaction.json";

// Returns the Codex home joined with "config.toml", or the text of the first
// failed step (followed by the undo sentence when the undo failed too).
[[nodiscard]] std::expected<std::filesystem::path, std::string> connection_transaction(
    const std::filesystem::path& root, std::string_view model, std::string_view base, std::string_view key,
    const std::optional<std::string>& shell_path, const EventSink& sink);

// Stages, backs up and enables the plan's files, setting `backed_up` and `enabled`
// as it goes, and `staged[i]` while entry i's staged name holds this save's file.
// Undoes nothing itself.
[[nodiscard]] std::expected<void, std::string> apply_connection_plan(std::vector<config_move::ConnectionPlanEntry>& plan,
                                                                     std::vector<bool>& staged, const EventSink& sink);

// A new 43-character token that names the staged and backup files of one save.
[[nodiscard]] std::string random_token();

// The failed Event of the lock file's open or lock step, to the sink; returns its text.
[[nodiscard]] std::string save_lock_open_failed(const std::filesystem::path& lock_path, const diagnostics::IoError& error,
                                                const EventSink& sink);
[[nodiscard]] std::string save_lock_busy(const std::filesystem::path& lock_path, const diagnostics::IoError& error,
                                         const EventSink& sink);

}  // namespace tv::config
