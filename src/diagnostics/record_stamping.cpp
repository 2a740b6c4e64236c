/*
 * Fills a record's session, operation and time fields in place from values the caller passes in;
 * no clock is read here. Both stamping functions get their milliseconds from the two helpers,
 * which answer 0 for a negative span, since casting it to unsigned would give a huge number.
 */
#include "diagnostics/record_stamping.hpp"

namespace tv::diagnostics {

std::uint64_t wall_clock_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  // The cast drops the fraction: 1.9996 s after the epoch gives 1999.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void stamp_process_record(Event& record, std::string_view session_id, const std::optional<OperationScope>& scope,
                          std::chrono::steady_clock::time_point session_start,
                          std::chrono::system_clock::time_point wall_now, std::chrono::steady_clock::time_point now) {
  record.session_id = std::string(session_id);
  record.timestamp_ms = wall_clock_ms(wall_now);
  // The parent operation id is not touched on either path, so a value already there stays.
  if (scope) {
    record.operation = std::string(scope->operation);
    record.operation_id = scope->operation_id;
    record.elapsed_ms = elapsed_ms(scope->start, now);
  } else {
    record.operation = "process";
    record.operation_id = std::string(session_id);
    record.elapsed_ms = elapsed_ms(session_start, now);
  }
}

void stamp_operation_record(Event& record, const std::optional<std::string>& session_id,
                            const std::optional<OperationScope>& scope, const ExplicitOperation& operation,
                            bool keep_times, std::chrono::system_clock::time_point wall_now,
                            std::chrono::steady_clock::time_point now) {
  record.session_id = session_id;
  record.parent_operation_id = scope ? std::optional<std::string>(scope->operation_id) : std::nullopt;
  // A time of 0 counts as missing, so it is replaced even with `keep_times`; the elapsed time then
  // still stays as it was.
  if (!keep_times || record.timestamp_ms == 0) record.timestamp_ms = wall_clock_ms(wall_now);
  record.operation_id = std::string(operation.operation_id);
  record.operation = std::string(operation.operation);
  if (!keep_times) record.elapsed_ms = elapsed_ms(operation.start, now);
}

}  // namespace tv::diagnostics
