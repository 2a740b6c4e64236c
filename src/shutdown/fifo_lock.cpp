#include "shutdown/fifo_lock.hpp"

namespace tv::shutdown {

FifoLock::Guard FifoLock::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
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
  {
    std::lock_guard guard(mutex_);
    ++serving_;
  }
  // Every waiter checks whether its ticket is now served; calls are few.
  turn_.notify_all();
}

}  // namespace tv::shutdown
