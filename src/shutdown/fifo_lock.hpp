#pragma once
// A lock of one holder whose waiters are served strictly in the order in which
// they asked. Releasing it hands it straight to the first waiter, so a lock that
// passes from one holder to a queued one is never free in between.
//
// A waiter either blocks its thread (`lock`) or leaves only a place in the queue
// (`lock_or_queue`): a queued caller holds no thread while it waits; the holder
// that gives the lock back hands it to the queued caller's grant.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tv::shutdown {

class FifoLock {
 public:
  // Holding a guard means holding the lock; destroying it (or `release`) gives it back.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool holds() const { return lock_ != nullptr; }
    void release() {
      if (FifoLock* lock = std::exchange(lock_, nullptr)) lock->unlock();
    }

   private:
    friend class FifoLock;
    explicit Guard(FifoLock* lock) : lock_(lock) {}
    FifoLock* lock_ = nullptr;
  };

  // What a queued caller is handed when its turn comes: the lock, as a guard. It is
  // called once, on the thread that gave the lock back, and should return soon
  // (start a thread for the work); it may keep the guard, move it on or drop it.
  using Grant = std::function<void(Guard)>;

  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  // Waits, behind every earlier caller, until the lock is this caller's.
  [[nodiscard]] Guard lock();
  // Never waits: the lock at once when nobody holds it and nobody waits for it
  // (`granted` is then dropped unused); otherwise a place behind every earlier
  // caller, and `granted` receives the lock when that place comes up. When no
  // place can be stored (no memory) it throws, and the lock is as it was.
  [[nodiscard]] std::optional<Guard> lock_or_queue(Grant granted);
  // Takes the lock only when nobody holds it and nobody waits for it; never waits.
  [[nodiscard]] std::optional<Guard> try_lock();
  // How many callers wait for the lock now, blocked or queued (for observers such as tests).
  [[nodiscard]] std::uint64_t waiting();

 private:
  void unlock();

  std::mutex mutex_;
  std::condition_variable turn_;
  // Tickets are handed out in arrival order; the lock belongs to `serving_` while
  // `serving_ < next_ticket_`.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  // The grants of queued callers by ticket; a ticket without one belongs to a
  // blocked caller.
  std::map<std::uint64_t, Grant> queued_;
};

// A value that only the holder of its FIFO lock may touch.
template <class T>
class FifoGuarded {
 public:
  class Access {
   public:
    [[nodiscard]] T& operator*() const { return *value_; }
    [[nodiscard]] T* operator->() const { return value_; }

   private:
    friend class FifoGuarded;
    Access(FifoLock::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    FifoLock::Guard guard_;
    T* value_;
  };

  // Waits, first come first served, for the value.
  [[nodiscard]] Access lock() { return Access(lock_.lock(), &value_); }
  // How many callers wait for the value now (for observers such as tests).
  [[nodiscard]] std::uint64_t waiting() { return lock_.waiting(); }

 private:
  FifoLock lock_;
  T value_{};
};

}  // namespace tv::shutdown
