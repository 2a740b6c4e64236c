#pragma once
// The process-wide operation log: context, records and the logging calls every
// part of the program uses. No call here ever fails its caller; a record that
// cannot be written leaves only the context's last write failure.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/event.hpp"
#include "diagnostics/io_error.hpp"
#include "diagnostics/operation_scope.hpp"

namespace tv::diagnostics {

inline constexpr std::string_view product_version = "0.1.10";

// How the process's log set-up reaches `logs` below the data directory.
enum class LogLevels {
  create_missing,  // creates the levels that are missing (the application)
  existing_only,   // only levels that exist: the elevated worker never creates any
                   // where the user's own known-folder settings point it
};

// Creates the process's log context once; later calls do nothing.
void init_log_context(const std::filesystem::path& data_directory, LogLevels levels = LogLevels::create_missing);

// `logs` below a data directory as this process's log set-up reaches it (see
// LogLevels; before any set-up, missing levels are created).
[[nodiscard]] std::expected<std::filesystem::path, std::string> log_directory_below(
    const std::filesystem::path& data_directory);

// Facts of the context for the diagnostics; none before it exists.
struct LogContextFacts {
  std::filesystem::path data_directory;
  std::string session_id;
  std::optional<std::filesystem::path> log_directory;
  std::optional<std::string> last_write_failure;
};
[[nodiscard]] std::optional<LogContextFacts> log_context_facts();

// A record with version, process id, stage and outcome; with a path also the file's
// label and facts read now. Writes nothing.
[[nodiscard]] Event new_event(std::string_view stage, std::string_view outcome);
[[nodiscard]] Event new_event(std::string_view stage, std::string_view outcome, const std::filesystem::path& path);

// Fills the write-time fields from the context and the current scope, and appends.
void emit_event(Event record);

void log_stage(std::string_view stage, std::string_view outcome);
// A `failed` record classified from the user-facing text; the text is not written.
void log_failure(std::string_view stage, std::string_view failure_text);
void log_io_failure(std::string_view stage, const IoError& error);
// A thinned progress record.
void log_progress(std::string_view stage, std::uint64_t completed, std::uint64_t total);
void log_process_exit(std::string_view stage, std::optional<std::int32_t> exit_code, bool success);
void log_http_response(std::string_view stage, std::uint16_t status);

}  // namespace tv::diagnostics
