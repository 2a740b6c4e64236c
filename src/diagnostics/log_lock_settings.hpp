#pragma once
// The point of the operation log's lock that a test build replaces: reached after
// each try that found operations.lock held by another, before the wait for the next.
//
// The product's definition (log_lock_settings.cpp, library tv_log_lock_settings,
// which tv_diagnostics links) does nothing; a test program links its own object in
// its place, so that a test can act at the moment a try was refused rather than
// after a guessed time.
namespace tv::diagnostics {

// `attempt` counts from 0.
void log_lock_refused(int attempt);

}  // namespace tv::diagnostics
