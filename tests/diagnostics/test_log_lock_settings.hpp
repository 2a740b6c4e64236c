#pragma once
// The test build's point of the log lock, linked into the log tests in place of the
// product's: while a LogLockRefusals lives, each try that found operations.lock held
// is counted and handed to its hook, on the appending thread, before the wait for
// the next try.
#include <functional>

namespace tv::test {

class LogLockRefusals {
 public:
  explicit LogLockRefusals(std::function<void(int attempt)> hook = {});
  ~LogLockRefusals();
  LogLockRefusals(const LogLockRefusals&) = delete;
  LogLockRefusals& operator=(const LogLockRefusals&) = delete;

  [[nodiscard]] int count() const;
};

}  // namespace tv::test
