/*
 * Writes progress reports as JSON and maps their phase words to log stages through a fixed table.
 */
#include "app/progress_payload.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace tv::app {
namespace {

struct PhaseRow {
  std::string_view phase;
  ProgressStage stage;
};

// Keep the size equal to the number of rows: a larger one would add blank rows, and an empty phase
// would then match one of them.
constexpr std::array<PhaseRow, 13> phase_table{{
    {"inspect", {"environment_inspection", "started"}},
    {"download", {"download", "started"}},
    {"install", {"installation", "started"}},
    {"verify", {"verification", "started"}},
    {"manifest", {"resource_manifest", "started"}},
    {"validate", {"model_connection_validation", "started"}},
    {"complete", {"workflow_complete", "started"}},
    {"configure", {"configuration", "started"}},
    {"permission", {"permission_check", "started"}},
    {"authorization", {"administrator_authorization", "started"}},
    {"launch-check", {"launch_check", "started"}},
    {"launch-open", {"launch_request", "started"}},
    {"launch-complete", {"launch_accepted", "accepted"}},
}};

}  // namespace

std::string serialize_progress_payload(const ProgressPayload& payload) {
  // nlohmann::json keeps object keys sorted.
  nlohmann::json value = nlohmann::json::object();
  value["message"] = payload.message;
  value["phase"] = payload.phase;
  if (payload.counters) {
    value["completed"] = payload.counters->completed;
    value["total"] = payload.counters->total;
  }
  // The -1 gives compact text, and false leaves non-ASCII characters unescaped. Without the
  // replace handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProgressStage progress_stage(std::string_view phase) {
  for (const auto& row : phase_table)
    if (row.phase == phase) return row.stage;
  // An unknown phase still gets a usable stage, so a new word needs a row just to be told apart in
  // the log.
  return {"workflow_progress", "started"};
}

}  // namespace tv::app
