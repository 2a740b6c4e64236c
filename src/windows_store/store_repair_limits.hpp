#pragma once
// The time limits of the Store repair: the signature script, the repair script, the
// installer, and the re-inspections after it (at most 12, 5 s apart); and the two
// points of the installer's protected copy that a test build replaces.
//
// The product's definitions are in store_repair_limits.cpp (library
// tv_store_repair_limits); a test build links its own instead, so that the release
// binary has no run-time switch for them.
#include <chrono>
#include <filesystem>
#include <string>

namespace tv::windows_store {

struct StoreRepairLimits {
  std::chrono::seconds signature_script{60};
  std::chrono::seconds repair_script{90};
  std::chrono::seconds installer{600};
  int inspections = 12;
  std::chrono::milliseconds inspection_interval{5000};
};

[[nodiscard]] StoreRepairLimits store_repair_limits();

// The owner of the protected folder (a SID in its string form) as this machine
// reads it: the product's is the owner itself. Wine stores no owner and reads every
// file as owned by the user who runs it, so the test build maps that.
[[nodiscard]] std::string protected_folder_owner_as_read(std::string owner_sid);

// Reached once the protected folder is made and held, before anything is checked
// or written in it: the product's does nothing; the test build swaps the folder
// here to show that the copy never goes where the folder's name then leads.
void protected_folder_created(const std::filesystem::path& folder);

}  // namespace tv::windows_store
