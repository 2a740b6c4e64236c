// The lock behind the operation gate and the session slot: one holder, waiters
// served in the order they asked, and no moment of freedom when it passes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "shutdown/fifo_lock.hpp"

namespace {

// Once set, the next allocation by `new` on this thread fails, as when memory runs out.
thread_local bool fail_next_allocation = false;

}  // namespace

// The program's allocation functions, so that a test can make one allocation fail.
void* operator new(std::size_t size) {
  if (fail_next_allocation) {
    fail_next_allocation = false;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// Kept out of line: inlined, the compiler would see blocks of `new` given to `free`.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using namespace std::chrono_literals;
using tv::shutdown::FifoGuarded;
using tv::shutdown::FifoLock;

void wait_for_waiters(FifoLock& lock, std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lock.waiting() != count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(lock.waiting(), count);
}

TEST(FifoLock, WaitersAreServedInTheOrderTheyAsked) {
  FifoLock lock;
  auto held = lock.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      auto guard = lock.lock();
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // Each waiter has drawn its place before the next one starts.
    wait_for_waiters(lock, static_cast<std::uint64_t>(i) + 1);
  }
  held.release();
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(order, testing::ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(FifoLock, TryLockFailsWhileHeldAndWhileTheLockPassesToAWaiter) {
  FifoLock lock;
  {
    auto first = lock.try_lock();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->holds());
    EXPECT_FALSE(lock.try_lock().has_value());
  }
  // Free again once the guard is gone.
  auto holder = lock.try_lock();
  ASSERT_TRUE(holder.has_value());

  std::atomic<bool> waiter_ran{false};
  std::thread waiter([&] {
    auto guard = lock.lock();
    std::this_thread::sleep_for(50ms);
    waiter_ran = true;
  });
  wait_for_waiters(lock, 1);
  holder->release();
  // Handed straight to the queued waiter: never free in between, even before the
  // waiter has woken.
  EXPECT_FALSE(lock.try_lock().has_value());
  waiter.join();
  EXPECT_TRUE(waiter_ran);
  EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(FifoLock, GuardsMoveAndReleaseOnce) {
  FifoLock lock;
  FifoLock::Guard moved;
  EXPECT_FALSE(moved.holds());
  {
    auto guard = lock.lock();
    moved = std::move(guard);
    EXPECT_FALSE(guard.holds());
    guard.release();  // nothing to give back
    EXPECT_FALSE(lock.try_lock().has_value());
  }
  EXPECT_TRUE(moved.holds());
  moved.release();
  moved.release();
  auto again = lock.try_lock();
  ASSERT_TRUE(again.has_value());
  // Assigning over a held guard gives its lock back first.
  FifoLock other;
  auto other_guard = other.lock();
  *again = std::move(other_guard);
  EXPECT_TRUE(lock.try_lock().has_value());
  EXPECT_FALSE(other.try_lock().has_value());
}

TEST(FifoLock, QueuedCallersHoldNoThreadAndAreServedInOrderWithBlockedOnes) {
  FifoLock lock;
  auto first = lock.lock_or_queue([](FifoLock::Guard) { ADD_FAILURE() << "a free lock is taken at once"; });
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->holds());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<FifoLock::Guard> kept;  // guards the grants keep, given back by the test in turn
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    if (i % 3 == 1) {
      threads.emplace_back([&, i] {
        auto guard = lock.lock();
        std::lock_guard record(order_mutex);
        order.push_back(i);
      });
    } else {
      auto queued = lock.lock_or_queue([&, i](FifoLock::Guard guard) {
        std::lock_guard record(order_mutex);
        order.push_back(i);
        // Even callers give the lock back at once, odd ones keep it for a while.
        if (i % 2 == 1) kept.push_back(std::move(guard));
      });
      EXPECT_FALSE(queued.has_value());
    }
    wait_for_waiters(lock, static_cast<std::uint64_t>(i) + 1);
  }
  EXPECT_FALSE(lock.try_lock().has_value());
  first->release();
  // Runs 0, then blocked 1, then 2, then queued 3, which keeps the lock.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard record(order_mutex);
      if (order.size() >= 4 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  {
    std::lock_guard record(order_mutex);
    ASSERT_THAT(order, testing::ElementsAre(0, 1, 2, 3));
    ASSERT_EQ(kept.size(), 1u);
  }
  EXPECT_FALSE(lock.try_lock().has_value());
  FifoLock::Guard third = std::move(kept.front());
  third.release();
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(order, testing::ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_EQ(lock.waiting(), 0u);
  // The last one still keeps it.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_FALSE(lock.try_lock().has_value());
  kept[1].release();
  EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(FifoLock, AGrantThatMovesTheLockToAThreadLeavesItNeverFree) {
  FifoLock lock;
  auto holder = lock.try_lock();
  ASSERT_TRUE(holder.has_value());
  std::thread worker;
  std::atomic<bool> worked{false};
  std::atomic<bool> go{false};
  EXPECT_FALSE(lock.lock_or_queue([&](FifoLock::Guard guard) {
                     worker = std::thread([&, held = std::move(guard)] {
                       while (!go) std::this_thread::yield();
                       worked = held.holds();
                     });
                   }).has_value());
  EXPECT_EQ(lock.waiting(), 1u);
  holder->release();
  EXPECT_FALSE(lock.try_lock().has_value());
  go = true;
  worker.join();
  EXPECT_TRUE(worked);
  EXPECT_TRUE(lock.try_lock().has_value());
}

// Grants that give the lock straight back (their work could not start) pass it on
// in a loop, not by recursion: a long queue of them must not exhaust the stack.
TEST(FifoLock, ManyGrantsThatGiveTheLockBackAtOncePassItOnInTurn) {
  FifoLock lock;
  auto holder = lock.try_lock();
  ASSERT_TRUE(holder.has_value());
  constexpr int count = 200000;
  std::vector<int> order;
  order.reserve(count);
  for (int i = 0; i < count; ++i)
    ASSERT_FALSE(lock.lock_or_queue([&order, i](FifoLock::Guard guard) {
                       order.push_back(i);
                       guard.release();
                     }).has_value());
  std::atomic<bool> blocked_ran{false};
  std::thread blocked([&] {
    auto guard = lock.lock();
    blocked_ran = true;
  });
  wait_for_waiters(lock, count + 1);
  holder->release();
  blocked.join();
  EXPECT_TRUE(blocked_ran);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(lock.try_lock().has_value());
}

// A caller whose place in the queue cannot be stored is told so, and the lock is as
// it was: no place is left behind that nobody will take up.
TEST(FifoLock, AQueuedPlaceThatCannotBeStoredLeavesTheLockAsItWas) {
  FifoLock lock;
  auto holder = lock.try_lock();
  ASSERT_TRUE(holder.has_value());
  bool lost_granted = false;
  FifoLock::Grant lost = [&lost_granted](FifoLock::Guard) { lost_granted = true; };
  fail_next_allocation = true;
  EXPECT_THROW((void)lock.lock_or_queue(std::move(lost)), std::bad_alloc);
  ASSERT_FALSE(fail_next_allocation) << "the place was stored without an allocation";
  EXPECT_EQ(lock.waiting(), 0u);

  // The next caller that queues gets the lock when the holder gives it back.
  std::vector<FifoLock::Guard> kept;
  ASSERT_FALSE(lock.lock_or_queue([&kept](FifoLock::Guard guard) { kept.push_back(std::move(guard)); }).has_value());
  EXPECT_EQ(lock.waiting(), 1u);
  holder->release();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.front().holds());
  EXPECT_FALSE(lock.try_lock().has_value());

  // Once that one gives it back too, the lock is free: taken at once, by a blocking
  // caller as well.
  kept.clear();
  EXPECT_EQ(lock.waiting(), 0u);
  auto free_again = lock.try_lock();
  ASSERT_TRUE(free_again.has_value());
  free_again->release();
  std::thread blocked([&] { auto guard = lock.lock(); });
  blocked.join();
  EXPECT_TRUE(lock.try_lock().has_value());
  EXPECT_FALSE(lost_granted);
}

TEST(FifoGuarded, OnlyTheHolderTouchesTheValue) {
  FifoGuarded<int> counter;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        auto value = counter.lock();
        const int seen = *value;
        std::this_thread::yield();
        *value = seen + 1;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock(), 1600);
}

}  // namespace
