#pragma once
// The threads that command calls run on. Each call gets a thread of its own (a
// call may run long: a consent prompt, a download); a call that waits for the
// operation gate lets its thread go and gets a new one when the gate passes to
// it. Every such thread is joined,
// never detached (see diagnostics/joined_threads.hpp): a finished thread is joined
// when the next one is started.
#include <functional>

namespace tv::app {

// Runs `work` on a new thread. False, with `work` destroyed unrun, when the system
// could not start a thread.
[[nodiscard]] bool start_call_thread(std::function<void()> work);

}  // namespace tv::app
