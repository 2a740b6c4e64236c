#include "app/call_threads.hpp"

#include <utility>

#include "diagnostics/joined_threads.hpp"

namespace tv::app {

bool start_call_thread(std::function<void()> work) {
  // Never destroyed: calls still running when the process ends are not waited for.
  static diagnostics::JoinedThreads& threads = *new diagnostics::JoinedThreads;
  return threads.start(std::move(work));
}

}  // namespace tv::app
