/*
 * Writes the log record first and sends the page event second, so a step stays in the log even
 * when its event is lost.
 */
#include "app/emit_progress.hpp"

#include <exception>
#include <string>

#include "diagnostics/log.hpp"

namespace tv::app {

void emit_progress(const shell::Window& window, std::string_view phase, std::string_view message,
                   std::optional<ByteCounters> counters) {
  // The outcome is used only without counters; with them the progress record takes its place.
  const ProgressStage stage = progress_stage(phase);
  if (counters) diagnostics::log_progress(stage.stage, counters->completed, counters->total);
  else diagnostics::log_stage(stage.stage, stage.outcome);
  try {
    const ProgressPayload payload{std::string(message), std::string(phase), counters};
    (void)window.emit(progress_event, serialize_progress_payload(payload));
  } catch (const std::exception&) {
    // The event is lost; the caller goes on.
  }
}

}  // namespace tv::app
