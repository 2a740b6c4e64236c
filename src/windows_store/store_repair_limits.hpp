#pragma once
// The time limits of the Store repair: the signature script, the repair script, the
// installer, and the re-inspections after it (at most 12, 5 s apart).
//
// The product's values are defined in store_repair_limits.cpp (library
// tv_store_repair_limits); a test build links its own definition instead, so that
// the release binary has no run-time switch for them.
#include <chrono>

namespace tv::windows_store {

struct StoreRepairLimits {
  std::chrono::seconds signature_script{60};
  std::chrono::seconds repair_script{90};
  std::chrono::seconds installer{600};
  int inspections = 12;
  std::chrono::milliseconds inspection_interval{5000};
};

[[nodiscard]] StoreRepairLimits store_repair_limits();

}  // namespace tv::windows_store
