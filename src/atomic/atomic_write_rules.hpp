#pragma once
// The rules of an atomic write that need no Windows call: how temporaries are
// named, the private access list, and which replacement failures are retried.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::atomic {

// Names tried for the temporary before giving up, and replacement attempts.
inline constexpr std::uint32_t temporary_name_attempts = 16;
inline constexpr std::uint32_t replace_attempts = 6;

// "<target name>.tmp.<process id>.<nanoseconds since 1970>.<counter>"
[[nodiscard]] std::string temporary_file_name(std::string_view target_name, std::uint32_t process_id,
                                              std::uint64_t unix_nanoseconds, std::uint64_t counter);

// Protected list: full access for SYSTEM and the given user, nothing inherited.
[[nodiscard]] std::string private_access_sddl(std::string_view user_sid);

enum class ReplaceVerdict {
  retry,                  // sharing or lock violation
  retry_if_not_readonly,  // access denied: depends on the target's read-only attribute
  fail,
};

// What to do after replacement attempt `attempt` (from 1) failed with `code`.
[[nodiscard]] ReplaceVerdict replace_verdict(std::optional<std::int32_t> code, std::uint32_t attempt);

// Access denied is retried only when the target's attributes (read following links)
// could be read and do not carry the read-only attribute.
[[nodiscard]] bool retry_after_access_denied(std::optional<std::uint32_t> target_attributes);

// Pause after failed attempt 1..5: 50, 100, 200, 400, 800 ms.
[[nodiscard]] std::chrono::milliseconds replace_retry_delay(std::uint32_t attempt);

// A replacement failure that leaves the temporary in place (Windows may have
// moved the target aside already).
[[nodiscard]] bool replace_failure_keeps_temporary(std::optional<std::int32_t> code);

// "{stage}失败：{path}（{error}；尝试 {n} 次）"
[[nodiscard]] std::string failed_stage_text(std::string_view stage, std::string_view path, std::string_view error,
                                            std::uint32_t attempts);

}  // namespace tv::atomic
