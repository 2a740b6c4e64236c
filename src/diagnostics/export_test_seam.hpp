#pragma once
// Failure injection for the tests of the diagnostics export. It exists only in the
// test build of the export library (TV_DIAGNOSTICS_EXPORT_TEST_SEAM); in the
// product the points are inline no-ops.
//
// Points: the start of the reveal thread (an injected Windows error code takes the
// place of starting the thread, as if the system had refused it with that code),
// the wait for the reveal thread (without its bound, for a test whose subject is
// not that bound: the machine's speed then cannot decide the outcome), and the
// reveal thread's body (a held body waits before it reaches the shell, as a file
// manager that never answers; once released it returns without asking the shell,
// and the ending thread reports the path its state still holds).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::diagnostics::export_test_seam {

#ifdef TV_DIAGNOSTICS_EXPORT_TEST_SEAM
// The code the next thread start fails with (once); none starts threads again.
void fail_next_thread_start(std::optional<std::uint32_t> code);
[[nodiscard]] std::optional<std::uint32_t> thread_start_failure();

// Whether the export waits for the reveal thread without its bound.
void wait_for_reveal_without_bound(bool unbounded);
[[nodiscard]] bool reveal_wait_unbounded();

// From now on every reveal body waits until released (and forgets earlier ends).
void hold_reveal_bodies();
// Lets the held bodies go and holds no more.
void release_reveal_bodies();
// Waits without a bound for a held reveal thread to end; the path it held then.
[[nodiscard]] std::wstring wait_for_held_reveal_end();

// The body's side: true when it was held (it has been released since).
[[nodiscard]] bool reveal_body_was_held();
// The thread's side, as it ends after a held body.
void held_reveal_ended(std::wstring_view shell_path);
#else
[[nodiscard]] inline std::optional<std::uint32_t> thread_start_failure() { return std::nullopt; }
[[nodiscard]] inline bool reveal_wait_unbounded() { return false; }
[[nodiscard]] inline bool reveal_body_was_held() { return false; }
inline void held_reveal_ended(std::wstring_view) {}
#endif

}  // namespace tv::diagnostics::export_test_seam
