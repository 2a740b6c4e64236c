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
// same directory, which the user can change: the directory is reached from the drive
// root one verified level at a time, and no link or reparse point on the way, nor a
// link in place of a log file, is followed. The process then keeps the directory
// and operations.lock open (neither can be renamed or deleted meanwhile), and
// operations.jsonl until it is due for rotation, so that later appends check again
// only what can change under them. A rotation moves the previous generation aside
// before deleting it; generations moved aside but never deleted (the deletion
// failed, or the process ended in between) are deleted at the next rotation and
// when a process first opens the log. Failures: "Invalid log path" (a link, directory
// or other unexpected entry), "Log is busy" (the other process kept the lock through
// every try), "Log record not serialisable", or the Windows error.
[[nodiscard]] std::expected<void, IoError> append_event(const std::filesystem::path& log_directory, const Event& record);

// Closes what the appends keep open, so that the log directory can be removed or
// renamed; the next append opens and checks everything again.
void release_log_files();

}  // namespace tv::diagnostics
