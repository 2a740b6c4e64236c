#pragma once
// The test build's limits of the Store repair: the product's unless a test sets its
// own; and the protected copy's two points: the folder's owner, which Wine stores
// nowhere (every file reads as owned by the user who runs Wine), reads as
// Administrators unless a test keeps it as read, and a hook once the folder is made.
#include <filesystem>
#include <functional>

#include "windows_store/store_repair_limits.hpp"

namespace tv::test {

void set_store_repair_limits(const windows_store::StoreRepairLimits& limits);
void reset_store_repair_limits();

// Whether the protected folder's owner is taken as Wine reads it (this user).
void set_protected_folder_owner_kept(bool kept);
// Called with the protected folder's path right after its creation; none: nothing.
void set_protected_folder_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace tv::test
