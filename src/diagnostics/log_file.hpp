#pragma once
// The log files in the log directory: operations.jsonl (one record per line),
// operations.previous.jsonl (the generation before) and operations.lock (locked
// around every append, by this process and by the other one).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "diagnostics/event.hpp"
#include "diagnostics/io_error.hpp"

namespace tv::diagnostics {

inline constexpr std::uint64_t log_rotation_bytes = 2'097'152;
inline constexpr int log_lock_tries = 20;
inline constexpr std::chrono::milliseconds log_lock_retry_wait{10};

// Appends the record as one line. The elevated worker and the application write the
// same directory, which the user can change: the directory is walked again from the
// drive root at every append, and no link or reparse point on the way, nor a link
// in place of a log file, is followed. Failures: "Invalid log path" (a link,
// directory or other unexpected entry), "Log is busy" (the other process kept the
// lock through every try), "Log record not serialisable", or the Windows error.
[[nodiscard]] std::expected<void, IoError> append_event(const std::filesystem::path& log_directory, const Event& record);

}  // namespace tv::diagnostics
