#include "shutdown/fifo_lock.hpp"

namespace tv::shutdown {
namespace {

// The lock this thread is handing to a queued caller's grant right now, and whether
// the grant gave it straight back. A grant that drops its guard at once (it could
// not start its work) then does not recurse into the next grant: the hand-off
// loop below goes on with the next caller instead.
thread_local FifoLock* handing_off = nullptr;
thread_local bool given_back = false;

}  // namespace

FifoLock::Guard FifoLock::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
  return Guard(this);
}

std::optional<FifoLock::Guard> FifoLock::lock_or_queue(Grant granted) {
  {
    std::lock_guard guard(mutex_);
    if (next_ticket_ != serving_) {
      // The grant is stored before its ticket is drawn: a store that fails (no
      // memory) leaves the lock as it was, rather than a ticket nobody will redeem.
      queued_.emplace(next_ticket_, std::move(granted));
      ++next_ticket_;
      return std::nullopt;
    }
    ++next_ticket_;
  }
  // Taken at once; `granted` is dropped outside the mutex, with whatever it holds.
  return Guard(this);
}

std::optional<FifoLock::Guard> FifoLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (serving_ != next_ticket_) return std::nullopt;
  ++next_ticket_;
  return Guard(this);
}

std::uint64_t FifoLock::waiting() {
  std::lock_guard guard(mutex_);
  // Tickets drawn beyond the one being served.
  return next_ticket_ - serving_ - (next_ticket_ != serving_ ? 1 : 0);
}

void FifoLock::unlock() {
  if (handing_off == this) {
    given_back = true;
    return;
  }
  for (;;) {
    Grant next;
    {
      std::lock_guard guard(mutex_);
      ++serving_;
      const auto found = queued_.find(serving_);
      if (found != queued_.end()) {
        next = std::move(found->second);
        queued_.erase(found);
      }
    }
    if (!next) {
      // Free, or the turn of a blocked caller: every blocked caller checks whether
      // its ticket is now served; callers are few.
      turn_.notify_all();
      return;
    }
    FifoLock* const outer = std::exchange(handing_off, this);
    const bool outer_given_back = std::exchange(given_back, false);
    try {
      next(Guard(this));
    } catch (...) {
      // The guard was destroyed on the way out: the lock came back.
    }
    const bool back = given_back;
    handing_off = outer;
    given_back = outer_given_back;
    // Kept by the grant (or moved to another thread, which gives it back later).
    if (!back) return;
  }
}

}  // namespace tv::shutdown
