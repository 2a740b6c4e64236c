/*
 * Gives the refused-lock hook an empty body that ignores its argument.
 */
#include "diagnostics/log_lock_settings.hpp"

namespace tv::diagnostics {

void log_lock_refused(int) {}

}  // namespace tv::diagnostics
