#pragma once
// The points of the system-process runner that a test build replaces: whether this
// process counts as elevated when it starts a child, and the two points of a child's
// protected temporary folder.
//
// The product's definitions are in system_process_settings.cpp (library
// tv_system_process_settings, which tv_diagnostics links); a test build links its
// own objects in their place, so that the release binary has no run-time switch
// for them.
#include <filesystem>
#include <string>

namespace tv::diagnostics {

// Whether children are started as by an elevated process, given what the token
// says: the product's is the token's answer. Wine reads every process as elevated,
// so the test build can read it as not.
[[nodiscard]] bool children_elevated_as_read(bool token_elevated);

// The owner of a child's temporary folder (a SID in its string form) as this machine
// reads it: the product's is the owner itself. Wine stores no owner and reads every
// file as owned by the user who runs it, so the test build maps that.
[[nodiscard]] std::string child_temporary_owner_as_read(std::string owner_sid);

// Reached once a child's temporary folder is made and held, before it is checked:
// the product's does nothing; the test build lets a test see the folder.
void child_temporary_created(const std::filesystem::path& folder);

}  // namespace tv::diagnostics
