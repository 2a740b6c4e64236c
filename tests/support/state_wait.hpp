#pragma once
// How long a test waits for a state (an answer, an event, a process's end) before
// it gives up. Far beyond what the state takes even on a busy machine, so that only
// a state that never comes fails a test, and below CTest's limit for one test, so
// that such a test fails with its own message rather than being killed.
#include <chrono>

namespace tv::test {

inline constexpr std::chrono::milliseconds state_wait_limit = std::chrono::minutes(4);

}  // namespace tv::test
