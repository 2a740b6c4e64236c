#pragma once
#include <cstdint>

namespace tv::diagnostics {

// The id of the running process.
[[nodiscard]] std::uint32_t current_process_id();

}  // namespace tv::diagnostics
