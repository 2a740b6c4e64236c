// Explicitly named operations and the failure records of file steps.
#include "diagnostics/operation_log.hpp"

#include <type_traits>
#include <variant>

#include "atomic/atomic_write.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/log_file.hpp"
#include "diagnostics/log_texts.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/random_id.hpp"
#include "diagnostics/record_stamping.hpp"

namespace tv::diagnostics {

OperationLog begin_operation_log(const std::filesystem::path& data_directory, std::string_view operation) {
  OperationLog log;
  // Without a directory the operation still runs: emit_operation_event returns before appending,
  // and this text stays as the remembered failure.
  if (auto logs = log_directory_below(data_directory)) log.log_directory_ = std::move(*logs);
  else log.last_write_failure_ = "无法准备本地日志目录";
  log.operation_id_ = random_identifier();
  // Stored as a view, so the caller's text must outlive the log.
  log.operation_ = operation;
  log.start_ = std::chrono::steady_clock::now();
  // Comes last because the stamping reads the id, the name and the start set above.
  emit_operation_event(log, new_event("operation", "started"), false);
  return log;
}

void emit_operation_event(OperationLog& log, Event record, bool keep_times) {
  try {
    std::optional<std::string> session_id;
    // Without context facts the record is stamped with no session id.
    if (auto facts = log_context_facts()) session_id = std::move(facts->session_id);
    stamp_operation_record(record, session_id, current_operation_scope(),
                           ExplicitOperation{log.operation_id_, log.operation_, log.start_}, keep_times,
                           std::chrono::system_clock::now(), std::chrono::steady_clock::now());
    if (!log.log_directory_) return;
    auto appended = append_event(*log.log_directory_, record);
    // A later success does not clear this text, while a later failure replaces it.
    if (!appended) log.last_write_failure_ = operation_write_failure_text(appended.error());
  } catch (const std::exception&) {
    // The record is lost; logging never fails its caller.
  }
}

void finish_operation_log(OperationLog& log, bool succeeded) {
  // new_event runs before emit_operation_event is entered, so its exceptions need a handler here.
  try {
    emit_operation_event(log, new_event("operation", succeeded ? "completed" : "failed"), false);
  } catch (const std::exception&) {
  }
}

Event file_failure_event(std::string_view stage, const std::filesystem::path& path, const IoError& error,
                         std::uint32_t attempts) {
  Event record = new_event(stage, "failed", path);
  // Stays empty when the error has no OS code; file_failure_message then leaves out the code
  // clause.
  record.os_error = error.os_code;
  record.error_kind = std::string(io_error_kind_name(error.kind));
  record.attempts = attempts;
  return record;
}

Event atomic_write_failure_event(std::string_view stage, const std::filesystem::path& path,
                                 const atomic::AtomicWriteError& error) {
  // The caller's stage and path are used only for an invalid target. In the other cases the detail
  // names the step and the path that failed, and those take precedence.
  return std::visit(
      [&](const auto& detail) -> Event {
        using Detail = std::decay_t<decltype(detail)>;
        // Decided at compile time for each alternative: all except InvalidTarget must offer stage,
        // path, error and attempts, or this does not compile.
        if constexpr (std::is_same_v<Detail, atomic::AtomicWriteError::InvalidTarget>) {
          Event record = new_event(stage, "failed", path);
          record.error_kind = "validation";
          return record;
        } else {
          return file_failure_event(detail.stage, detail.path, detail.error, detail.attempts);
        }
      },
      error.detail);
}

}  // namespace tv::diagnostics
