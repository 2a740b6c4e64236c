#pragma once
// The decisions of a connection file step that need no Windows call: when a
// refused rename is tried again, how long to wait, and how a failed rename call's
// NTSTATUS is recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diagnostics/io_error.hpp"

namespace tv::config {

inline constexpr std::uint32_t file_step_attempts = 6;

// Pause after failed attempt 1..5: 50, 100, 200, 400, 800 ms.
[[nodiscard]] std::chrono::milliseconds file_step_wait(std::uint32_t attempt);

// Attempt `attempt` may be repeated when it is not the last and the error carries
// 32 or 33, or 5 while the source's attributes (read following links) can be read
// and are not read-only. `source_readonly` is asked only for code 5; none means
// the attributes could not be read.
[[nodiscard]] bool file_step_may_retry(std::uint32_t attempt, const diagnostics::IoError& error,
                                       const std::function<std::optional<bool>()>& source_readonly);

// "0x" and eight upper-case hexadecimal digits of the 32 bits.
[[nodiscard]] std::string hex32(std::int32_t value);

// The kind name, then "; NTSTATUS=0x" and the status when the rename call failed.
[[nodiscard]] std::string detailed_error_kind(const diagnostics::IoError& error, std::optional<std::int32_t> status);

}  // namespace tv::config
