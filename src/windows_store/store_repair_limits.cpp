/*
 * Returns the limits from the struct's member defaults, hands the owner SID back unchanged and
 * ignores the created folder.
 */
#include "windows_store/store_repair_limits.hpp"

namespace tv::windows_store {

StoreRepairLimits store_repair_limits() { return {}; }

std::string protected_folder_owner_as_read(std::string owner_sid) { return owner_sid; }

void protected_folder_created(const std::filesystem::path&) {}

}  // namespace tv::windows_store
