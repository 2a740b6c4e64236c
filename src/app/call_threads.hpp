#pragma once
// The threads that command calls run on. Each call gets a thread of its own (a
// call may wait long for the operation gate), and every such thread is joined,
// never detached: with mingw-w64's winpthreads, a detached thread that ends while
// another is being started can hand its thread record to the new thread, whose
// start argument is then lost; the call on it is never answered, or the thread
// reads a null argument and the process dies. A finished thread is joined when
// the next one is started.
#include <functional>

namespace tv::app {

// Runs `work` on a new thread. False, with `work` destroyed unrun, when the system
// could not start a thread.
[[nodiscard]] bool start_call_thread(std::function<void()> work);

}  // namespace tv::app
