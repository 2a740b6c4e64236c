#pragma once
// The test build's limits of the Store repair: the product's unless a test sets its own.
#include "windows_store/store_repair_limits.hpp"

namespace tv::test {

void set_store_repair_limits(const windows_store::StoreRepairLimits& limits);
void reset_store_repair_limits();

}  // namespace tv::test
