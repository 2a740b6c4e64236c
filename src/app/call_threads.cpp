#include "app/call_threads.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tv::app {
namespace {

class CallThreads {
 public:
  bool start(std::function<void()> work) {
    join_finished();
    std::lock_guard lock(mutex_);
    const std::uint64_t key = next_key_++;
    // The slot exists before the thread does, so that nothing can fail between
    // starting a thread and keeping it (a joinable std::thread dropped ends the process).
    auto slot = running_.emplace(key, std::thread()).first;
    try {
      slot->second = std::thread([this, key, work = std::move(work)] {
        try {
          work();
        } catch (...) {
          // The work answers its own failures; nothing may end the thread unrecorded.
        }
        std::lock_guard finished_lock(mutex_);
        finished_.push_back(key);
      });
    } catch (const std::system_error&) {
      running_.erase(slot);
      return false;
    }
    return true;
  }

 private:
  // Threads listed as finished have left their last lock; joining them waits at
  // most for their return.
  void join_finished() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      for (const std::uint64_t key : finished_) {
        auto found = running_.find(key);
        ended.push_back(std::move(found->second));
        running_.erase(found);
      }
      finished_.clear();
    }
    for (std::thread& thread : ended) thread.join();
  }

  std::mutex mutex_;
  std::uint64_t next_key_ = 0;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace

bool start_call_thread(std::function<void()> work) {
  // Never destroyed: calls still running when the process ends are not waited for.
  static CallThreads& threads = *new CallThreads;
  return threads.start(std::move(work));
}

}  // namespace tv::app
