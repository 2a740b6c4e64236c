// Works run on joined threads: each runs once, even when many short ones end while
// others are being started (the case in which a detached winpthreads thread could
// hand its record, and lose the new thread's argument), and the owner's
// destruction waits for every work still running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/joined_threads.hpp"

namespace {

using tv::diagnostics::JoinedThreads;

TEST(JoinedThreads, ManyShortWorksStartedFromSeveralThreadsEachRunOnce) {
  constexpr int starters = 4;
  constexpr int per_starter = 150;
  std::vector<std::atomic<int>> runs(starters * per_starter);
  std::atomic<int> refused{0};
  {
    JoinedThreads threads;
    std::vector<std::thread> starting;
    for (int s = 0; s < starters; ++s) {
      starting.emplace_back([&, s] {
        for (int i = 0; i < per_starter; ++i) {
          const int index = s * per_starter + i;
          // Some works fail; their threads still end recorded and the next ones run.
          const bool started = threads.start([&runs, index] {
            ++runs[index];
            if (index % 7 == 0) throw std::runtime_error("the work failed");
          });
          if (!started) ++refused;
        }
      });
    }
    for (auto& starter : starting) starter.join();
  }
  ASSERT_EQ(refused.load(), 0);
  for (std::size_t index = 0; index < runs.size(); ++index) EXPECT_EQ(runs[index].load(), 1) << "work " << index;
}

TEST(JoinedThreads, DestructionWaitsForTheWorksStillRunning) {
  constexpr int works = 8;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int waiting = 0;
  std::atomic<int> finished{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> finished_after_destruction{0};

  auto threads = std::make_unique<JoinedThreads>();
  for (int i = 0; i < works; ++i) {
    ASSERT_TRUE(threads->start([&] {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      lock.unlock();
      if (destroyed.load()) ++finished_after_destruction;
      ++finished;
    }));
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting == works; });
    released = true;
  }
  changed.notify_all();
  threads.reset();
  destroyed = true;
  EXPECT_EQ(finished.load(), works);
  EXPECT_EQ(finished_after_destruction.load(), 0);
}

}  // namespace
