#pragma once
// Threads that are joined, never detached. With mingw-w64's winpthreads, a
// detached thread that ends while another is being started can hand its thread
// record to the new thread, whose start argument is then lost: the new thread
// reads a null argument and the process dies, or its work never runs. A thread
// that stays joinable keeps its record until it is joined.
//
// Each work runs on a thread of its own; a thread whose work has finished is
// joined when the next one is started, and the owner's destruction waits for
// every thread still running. An owner whose threads may still run when the
// process ends (a dialog waiting for a person, the shutdown task after the exit)
// is kept in an object that is never destroyed: the process ends them, and no
// join runs while the process is being torn down.
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tv::diagnostics {

class JoinedThreads {
 public:
  JoinedThreads() = default;
  // Waits for every thread still running. Never destroyed on one of its own threads.
  ~JoinedThreads();
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;

  // Runs `work` on a new thread; an exception leaving `work` is dropped, so that
  // nothing ends the thread unrecorded. False, with `work` destroyed unrun, when the
  // system could not start a thread. May be called from any thread.
  [[nodiscard]] bool start(std::function<void()> work);

 private:
  struct Slot {
    std::thread thread;
    bool finished = false;  // set by the thread itself, under the lock, as its last step
  };
  void join_finished();

  std::mutex mutex_;
  // A list, so that a thread's slot stays where it is while others come and go.
  std::list<Slot> running_;
};

}  // namespace tv::diagnostics
