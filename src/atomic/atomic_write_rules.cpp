/*
 * Builds the names and texts of an atomic write and judges, from an error code and an attempt
 * number, whether a failed replacement is final or may be tried again, while the counting and
 * waiting stay with the caller.
 */
#include "atomic/atomic_write_rules.hpp"

namespace tv::atomic {

std::string temporary_file_name(std::string_view target_name, std::uint32_t process_id, std::uint64_t unix_nanoseconds,
                                std::uint64_t counter) {
  std::string name(target_name);
  name += ".tmp.";
  name += std::to_string(process_id);
  name += '.';
  name += std::to_string(unix_nanoseconds);
  name += '.';
  name += std::to_string(counter);
  return name;
}

std::string private_access_sddl(std::string_view user_sid) {
  std::string text = "D:P(A;;FA;;;SY)(A;;FA;;;";
  text += user_sid;
  text += ')';
  return text;
}

ReplaceVerdict replace_verdict(std::optional<std::int32_t> code, std::uint32_t attempt) {
  // The sixth attempt is final even for a sharing violation, and an error without a Windows code
  // is not retried.
  if (attempt >= replace_attempts || !code) return ReplaceVerdict::fail;
  switch (*code) {
    case 32:  // sharing violation
    case 33:  // lock violation
      return ReplaceVerdict::retry;
    case 5:  // access denied
      return ReplaceVerdict::retry_if_not_readonly;
    default:
      return ReplaceVerdict::fail;
  }
}

bool retry_after_access_denied(std::optional<std::uint32_t> target_attributes) {
  constexpr std::uint32_t readonly_attribute = 0x1;
  // Attributes that could not be read count as a reason not to retry.
  return target_attributes && (*target_attributes & readonly_attribute) == 0;
}

std::chrono::milliseconds replace_retry_delay(std::uint32_t attempt) {
  // Keeps the shift below within 0 to 4; attempt 3, for example, gives 50 << 2 = 200 ms.
  if (attempt < 1 || attempt >= replace_attempts) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(50LL << (attempt - 1));
}

bool replace_failure_keeps_temporary(std::optional<std::int32_t> code) { return code && (*code == 1176 || *code == 1177); }

std::string failed_stage_text(std::string_view stage, std::string_view path, std::string_view error, std::uint32_t attempts) {
  std::string text(stage);
  text += "失败：";
  text += path;
  text += "（";
  text += error;
  text += "；尝试 ";
  text += std::to_string(attempts);
  text += " 次）";
  return text;
}

}  // namespace tv::atomic
