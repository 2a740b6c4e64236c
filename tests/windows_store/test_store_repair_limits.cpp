#include "test_store_repair_limits.hpp"

#include <mutex>
#include <optional>

namespace {
std::mutex lock;
std::optional<tv::windows_store::StoreRepairLimits> limits;
}  // namespace

namespace tv::test {
void set_store_repair_limits(const windows_store::StoreRepairLimits& value) {
  std::lock_guard guard(lock);
  limits = value;
}
void reset_store_repair_limits() {
  std::lock_guard guard(lock);
  limits.reset();
}
}  // namespace tv::test

namespace tv::windows_store {
StoreRepairLimits store_repair_limits() {
  std::lock_guard guard(lock);
  return limits.value_or(StoreRepairLimits{});
}
}  // namespace tv::windows_store
