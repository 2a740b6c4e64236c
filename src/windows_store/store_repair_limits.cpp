#include "windows_store/store_repair_limits.hpp"

namespace tv::windows_store {

StoreRepairLimits store_repair_limits() { return {}; }

}  // namespace tv::windows_store
