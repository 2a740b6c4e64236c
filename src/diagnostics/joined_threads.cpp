#include "diagnostics/joined_threads.hpp"

#include <iterator>
#include <utility>

namespace tv::diagnostics {

JoinedThreads::~JoinedThreads() {
  std::list<Slot> remaining;
  {
    std::lock_guard lock(mutex_);
    remaining.splice(remaining.end(), running_);
  }
  // A thread still running takes the lock once more to mark its slot, which moved
  // here with the list node; the lock and the slots outlive these joins.
  for (Slot& slot : remaining) slot.thread.join();
}

bool JoinedThreads::start(std::function<void()> work) {
  join_finished();
  std::lock_guard lock(mutex_);
  auto slot = running_.end();
  try {
    // The slot exists before the thread does, so that nothing can fail between
    // starting a thread and keeping it (a joinable std::thread dropped ends the process).
    slot = running_.emplace(running_.end());
    slot->thread = std::thread([this, finished = &slot->finished, work = std::move(work)]() mutable {
      try {
        // Whatever the work holds is let go here too, before the slot is marked, so
        // that joining a finished thread never waits for more than its return.
        std::function<void()> owned = std::move(work);
        owned();
      } catch (...) {
        // The work answers its own failures; nothing may end the thread unrecorded.
      }
      std::lock_guard finished_lock(mutex_);
      *finished = true;
    });
  } catch (...) {
    if (slot != running_.end()) running_.erase(slot);
    return false;
  }
  return true;
}

// Threads whose slots are marked have left their last lock; joining them waits at
// most for their return.
void JoinedThreads::join_finished() {
  std::list<Slot> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto slot = running_.begin(); slot != running_.end();) {
      const auto next = std::next(slot);
      if (slot->finished) ended.splice(ended.end(), running_, slot);
      slot = next;
    }
  }
  for (Slot& slot : ended) slot.thread.join();
}

}  // namespace tv::diagnostics
