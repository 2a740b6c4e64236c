#pragma once
// The test build's points of the system-process runner, linked into every test
// program in place of the product's: children are started as the token reads
// (every Wine process is elevated) unless a test says otherwise; the owner of a
// child's temporary folder, which Wine stores nowhere (every file reads as owned by
// the user who runs it), reads as Administrators unless a test keeps it as read;
// and a hook once the folder is made.
#include <filesystem>
#include <functional>
#include <optional>

namespace tv::test {

// Whether children are started as by an elevated process; none: as the token reads.
void set_children_elevated(std::optional<bool> elevated);
// Whether the owner of a child's temporary folder is taken as Wine reads it (this user).
void set_child_temporary_owner_kept(bool kept);
// Called with a child's temporary folder right after its creation; none: nothing.
void set_child_temporary_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace tv::test
