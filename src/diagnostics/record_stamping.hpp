#pragma once
// The fields a record gets when it is written: its session, operation and times.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/event.hpp"
#include "diagnostics/operation_scope.hpp"

namespace tv::diagnostics {

// Milliseconds since 1970-01-01 UTC, truncated; 0 for a clock that reads earlier.
[[nodiscard]] std::uint64_t wall_clock_ms(std::chrono::system_clock::time_point now);
// Whole milliseconds from `start` to `now`; 0 when `now` is earlier.
[[nodiscard]] std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                                       std::chrono::steady_clock::time_point now);

// A record of the process log: the session, then the scope's operation (or
// `process` and the session id outside any scope), the time and the elapsed time
// since the scope's start (or the session's).
void stamp_process_record(Event& record, std::string_view session_id, const std::optional<OperationScope>& scope,
                          std::chrono::steady_clock::time_point session_start,
                          std::chrono::system_clock::time_point wall_now, std::chrono::steady_clock::time_point now);

// A record of an explicit operation. With `keep_times` a record that already has a
// time keeps it and its elapsed time (a worker record merged by the application).
struct ExplicitOperation {
  std::string_view operation_id;
  std::string_view operation;
  std::chrono::steady_clock::time_point start;
};
void stamp_operation_record(Event& record, const std::optional<std::string>& session_id,
                            const std::optional<OperationScope>& scope, const ExplicitOperation& operation,
                            bool keep_times, std::chrono::system_clock::time_point wall_now,
                            std::chrono::steady_clock::time_point now);

}  // namespace tv::diagnostics
