/*
 * Decides from the attempt number and the Windows error code whether a failed rename is repeated
 * and after what pause, and formats an NTSTATUS for the error kind.
 */
#include "config/file_step_rules.hpp"

namespace tv::config {

std::chrono::milliseconds file_step_wait(std::uint32_t attempt) {
  // Attempt 0 must stop here: the unsigned subtraction below would wrap into a huge shift count.
  if (attempt < 1 || attempt >= file_step_attempts) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(50 << (attempt - 1));
}

bool file_step_may_retry(std::uint32_t attempt, const diagnostics::IoError& error,
                         const std::function<std::optional<bool>()>& source_readonly) {
  if (attempt >= file_step_attempts || !error.os_code) return false;
  const std::int32_t code = *error.os_code;
  if (code == 32 || code == 33) return true;
  if (code != 5) return false;
  const std::optional<bool> readonly = source_readonly();
  return readonly.has_value() && !*readonly;
}

std::string hex32(std::int32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  auto bits = static_cast<std::uint32_t>(value);
  std::string text = "0x00000000";
  // Fills from the last digit backwards, four bits at a time, leaving the "0x" at indexes 0 and 1:
  // -1 becomes 0xFFFFFFFF.
  for (int i = 9; i >= 2; --i, bits >>= 4) text[static_cast<std::size_t>(i)] = digits[bits & 0xF];
  return text;
}

std::string detailed_error_kind(const diagnostics::IoError& error, std::optional<std::int32_t> status) {
  std::string kind(diagnostics::io_error_kind_name(error.kind));
  if (status) kind += "; NTSTATUS=" + hex32(*status);
  return kind;
}

}  // namespace tv::config
