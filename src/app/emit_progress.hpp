#pragma once
// Reports one step of a running command to the page and to the operation log.
#include <optional>
#include <string_view>

#include "app/progress_payload.hpp"
#include "shell/application.hpp"

namespace tv::app {

// Logs the phase under its stage (a thinned progress record when counters are
// given), then sends exactly one `companion-progress` event through the window's
// emitter. Never fails towards its caller: an event that cannot be sent is dropped.
void emit_progress(const shell::Window& window, std::string_view phase, std::string_view message,
                   std::optional<ByteCounters> counters = std::nullopt);

}  // namespace tv::app
