/*
 * Fixes the limits, which convert from seconds to milliseconds without loss, and passes the
 * machine's own answers through unchanged.
 */
#include "installation/installation_settings.hpp"

namespace tv::installation {

using namespace std::chrono_literals;

std::chrono::milliseconds handshake_limit() { return 90s; }
std::chrono::milliseconds worker_idle_limit() { return 3600s; }
std::chrono::milliseconds deploy_reply_limit() { return 1800s; }
std::chrono::milliseconds save_reply_limit() { return 120s; }
std::chrono::milliseconds save_exit_grace() { return 60s; }
bool application_reads_elevated(bool token_elevated) { return token_elevated; }
std::optional<bool> user_access_override(std::wstring_view, unsigned long) { return std::nullopt; }
std::string worker_parent_sid_as_read(std::string token_sid) { return token_sid; }
void path_item_checked(std::string_view, std::wstring_view) {}
// True only lets the caller go on to its real re-check, which can still fail; false would stop the
// deployment before that result counts.
bool recheck_may_pass(std::string_view, std::wstring_view) { return true; }
void before_worker_greeting() {}
void save_event_observed(const diagnostics::Event&) {}

}  // namespace tv::installation
