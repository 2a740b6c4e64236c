#pragma once
// Texts of the operation log that are derived from records and failures.
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/event.hpp"
#include "diagnostics/io_error.hpp"

namespace tv::diagnostics {

// The context's last write failure for a failed append: "log_write_failed_os_None"
// or "log_write_failed_os_Some(n)".
[[nodiscard]] std::string process_write_failure_text(const IoError& error);
// An explicit operation's remembered write failure: "写入本地日志失败（系统错误 n）",
// or "写入本地日志失败" without a code.
[[nodiscard]] std::string operation_write_failure_text(const IoError& error);

// "系统错误 ", the code in decimal, " / 0x" and its 32 bits as eight upper-case
// hexadecimal digits: how a failure text carries an OS code for people and for the
// log, which reads the code back from it.
[[nodiscard]] std::string system_error_text(std::int32_t code);

// The Chinese step label of a file step's stage; unknown stages are their own label.
[[nodiscard]] std::string_view file_step_label(std::string_view stage);
// The advice sentence that ends a file step's failure message.
[[nodiscard]] std::string_view file_step_advice(const Event& record);

}  // namespace tv::diagnostics
