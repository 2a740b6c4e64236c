#pragma once
// The installation authorization's limits and the two views of this machine that
// the test build of the program replaces at link time (tests/installation's
// env_installation_settings.cpp): under Wine every process reads as elevated and no
// file or directory denies access, so the test build can make the application read
// as not elevated and an object read as closed to the user. The product's
// definitions (installation_settings.cpp) give the fixed limits and the real views.
#include <chrono>
#include <optional>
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

// Sees every file step of an elevated save as it happens (the test build pauses a
// save here to end its peers in the middle of it); the product's does nothing.
void save_event_observed(const diagnostics::Event& event);

}  // namespace tv::installation
