// The per-tool download progress: a log record under the tool's stage and one event.
#include <exception>

#include "diagnostics/log.hpp"
#include "runtime/tool_table.hpp"

namespace tv::runtime {

void report_tool_progress(std::string_view id, const ProgressSink& progress, std::uint64_t completed,
                          std::uint64_t total) {
  diagnostics::log_progress(tool_operation_name(id), completed, total);
  if (!progress) return;
  try {
    progress("download", tool_progress_message(id), completed, total);
  } catch (const std::exception&) {
    // A lost progress event does not stop the download.
  }
}

}  // namespace tv::runtime
