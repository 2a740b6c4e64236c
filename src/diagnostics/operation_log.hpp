#pragma once
// Explicitly named operations (`save_connection`, `save_connection_admin`) and the
// failure records and messages of file steps.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/event.hpp"
#include "diagnostics/io_error.hpp"

namespace tv::atomic {
struct AtomicWriteError;
}

namespace tv::diagnostics {

// Owned by the one thread that runs the operation.
class OperationLog {
 public:
  OperationLog(OperationLog&&) = default;
  OperationLog& operator=(OperationLog&&) = default;

  [[nodiscard]] const std::string& operation_id() const { return operation_id_; }
  [[nodiscard]] std::string_view operation() const { return operation_; }
  [[nodiscard]] const std::optional<std::string>& last_write_failure() const { return last_write_failure_; }

 private:
  friend OperationLog begin_operation_log(const std::filesystem::path&, std::string_view);
  friend void emit_operation_event(OperationLog&, Event, bool);
  OperationLog() = default;

  std::string operation_id_;
  std::string_view operation_;
  std::optional<std::filesystem::path> log_directory_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::string> last_write_failure_;
};

[[nodiscard]] OperationLog begin_operation_log(const std::filesystem::path& data_directory, std::string_view operation);
void emit_operation_event(OperationLog& log, Event record, bool keep_times);
// `operation` `completed` or `failed`; the result's content is not logged.
void finish_operation_log(OperationLog& log, bool succeeded);
// "；详细步骤已记录，可导出诊断", or "；" and the remembered write failure.
[[nodiscard]] std::string operation_log_hint(const OperationLog& log);

[[nodiscard]] Event file_failure_event(std::string_view stage, const std::filesystem::path& path, const IoError& error,
                                       std::uint32_t attempts);
[[nodiscard]] Event atomic_write_failure_event(std::string_view stage, const std::filesystem::path& path,
                                               const atomic::AtomicWriteError& error);
// Label, "：", step label, "失败", the code clause, "。", advice.
[[nodiscard]] std::string file_failure_message(const Event& record);

}  // namespace tv::diagnostics
