#pragma once
// A point in the HTTP client's wait for a step, for the tests of a request whose
// step ends at its total limit by the system's own time-out. It exists only in the
// test build of the client (TV_HTTP_TEST_SEAM); in the product it is an inline
// no-op.
//
// Point: a step still pending when the total limit runs out. A set code is what the
// system's completion of that step carries. An asynchronous step or a helper
// thread's call gets it at the deadline, before the client's own wait sees the
// deadline, as when the system's time-out (set to the time left) ends first; the
// call of a synchronous body read, which the watchdog's time-out ends at the
// deadline, fails with it in place of its own code.
#include <cstdint>
#include <optional>

namespace tv::http::test_seam {

#ifdef TV_HTTP_TEST_SEAM
// The code every step pending at the total limit then fails with; none: steps end
// as the system ends them.
void complete_at_the_total_limit(std::optional<std::uint32_t> code);
[[nodiscard]] std::optional<std::uint32_t> completion_at_the_total_limit();
#else
[[nodiscard]] inline std::optional<std::uint32_t> completion_at_the_total_limit() { return std::nullopt; }
#endif

}  // namespace tv::http::test_seam
