// The per-tool download progress: a log record under the tool's stage and one event.
#include "diagnostics/log.hpp"
#include "runtime/tool_table.hpp"

namespace tv::runtime {

void report_tool_progress(std::string_view id, const download::ByteProgress& progress, std::uint64_t completed,
                          std::uint64_t total) {
  diagnostics::log_progress(tool_operation_name(id), completed, total);
  download::send_progress(progress, "download", tool_progress_message(id), completed, total);
}

}  // namespace tv::runtime
