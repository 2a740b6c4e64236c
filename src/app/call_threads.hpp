#pragma once
// The threads that command calls run on. Each call gets a thread of its own (a
// call may wait long for the operation gate), and every such thread is joined,
// never detached (see diagnostics/joined_threads.hpp): a finished thread is joined
// when the next one is started.
#include <functional>

namespace tv::app {

// Runs `work` on a new thread. False, with `work` destroyed unrun, when the system
// could not start a thread.
[[nodiscard]] bool start_call_thread(std::function<void()> work);

}  // namespace tv::app
