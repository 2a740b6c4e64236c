#pragma once
// The installation authorization's limits, and the views of this machine and points
// of its steps that the test build of the program replaces at link time
// (tests/installation's env_installation_settings.cpp). Under Wine every process
// reads as elevated and as the same user, no file or directory denies access, and
// nothing changes a path between a check and its use; so the test build can make
// the application read as not elevated, a worker's parent as another user and an
// object as closed to the user, change a checked item before its use, and hold a
// worker before its greeting. The product's definitions (installation_settings.cpp)
// give the fixed limits, the real views and points that do nothing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/event.hpp"

namespace tv::installation {

// Connecting and greeting after the worker's launch returned.
[[nodiscard]] std::chrono::milliseconds handshake_limit();
// The worker's wait for its next request.
[[nodiscard]] std::chrono::milliseconds worker_idle_limit();
// The application's wait for the reply to a `Deploy` and to a `SaveConfiguration`.
[[nodiscard]] std::chrono::milliseconds deploy_reply_limit();
[[nodiscard]] std::chrono::milliseconds save_reply_limit();
// How long a worker that may be in the middle of a save gets to finish it before
// it is terminated.
[[nodiscard]] std::chrono::milliseconds save_exit_grace();

// Whether the application process counts as elevated, given what its token says.
[[nodiscard]] bool application_reads_elevated(bool token_elevated);

// A decision on the requesting user's access to a file or directory that takes the
// place of the access check's, given which parts of its security descriptor the
// check reads (SECURITY_INFORMATION bits); none leaves it to the check.
[[nodiscard]] std::optional<bool> user_access_override(std::wstring_view path, unsigned long security_information);

// The user SID of the worker's parent as the worker reads it, given what its token says.
[[nodiscard]] std::string worker_parent_sid_as_read(std::string token_sid);

// Reached by the elevated handlers between the check of a path item and its
// opening: "deploy_item" (an item of the package's path), "save_directory" (a
// directory of the Codex home's chain).
void path_item_checked(std::string_view point, std::wstring_view item);

// Reached before a re-check of what a check found: "deploy_item_opened" before an
// item of the package's path is read again through its handle, "deploy_validated"
// before the validation's digest is compared with the request's. False makes that
// re-check fail (the product's always gives true).
[[nodiscard]] bool recheck_may_pass(std::string_view point, std::wstring_view item);

// Reached by the worker once its pipe is open and checked, before it greets.
void before_worker_greeting();

// Sees every file step of an elevated save as it happens (the test build pauses a
// save here to end its peers in the middle of it); the product's does nothing.
void save_event_observed(const diagnostics::Event& event);

}  // namespace tv::installation
