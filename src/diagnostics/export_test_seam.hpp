#pragma once
// Failure injection for the tests of the diagnostics export. It exists only in the
// test build of the export library (TV_DIAGNOSTICS_EXPORT_TEST_SEAM); in the
// product the point is an inline no-op.
//
// Point: the start of the reveal thread. An injected Windows error code takes the
// place of starting the thread, as if the system had refused it with that code.
#include <cstdint>
#include <optional>

namespace tv::diagnostics::export_test_seam {

#ifdef TV_DIAGNOSTICS_EXPORT_TEST_SEAM
// The code the next thread start fails with (once); none starts threads again.
void fail_next_thread_start(std::optional<std::uint32_t> code);
[[nodiscard]] std::optional<std::uint32_t> thread_start_failure();
#else
[[nodiscard]] inline std::optional<std::uint32_t> thread_start_failure() { return std::nullopt; }
#endif

}  // namespace tv::diagnostics::export_test_seam
