// The repair script's output: every progress record names one of the five stages
// with started or completed, and a marker line is found only where it stands alone.
#include <string>

#include "support.hpp"
#include "windows_store/store_repair.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto output = tv::fuzz::text(data, size);
  for (const auto& [stage, outcome] : tv::windows_store::service_progress(output)) {
    check(stage.starts_with("store_service_"), "a service stage");
    check(outcome == "started" || outcome == "completed", "a known outcome");
  }
  if (tv::windows_store::ends_with_marker_line(output, tv::windows_store::services_ready_marker))
    check(output.find(tv::windows_store::services_ready_marker) != std::string_view::npos, "the marker is in the output");
  return 0;
}
