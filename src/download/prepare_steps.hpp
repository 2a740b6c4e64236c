#pragma once
// The workflow's steps bound to the program's own operations: the Store inspection,
// the Store installer, the resource manifest and the delivered archives, the tool
// preparation, the mirror download and its completion record, the offline
// validation and the tool directories on the user's Path. The steps that go
// through the authorization session or read the environment's items are the
// command layer's and are bound there.
#include "download/byte_progress.hpp"
#include "download/prepare_workflow.hpp"

namespace tv::download {

// Where the workflow's reports go: without byte counters, and with them (the
// downloads' and the tools' reports).
struct WorkflowProgress {
  std::function<void(std::string_view phase, std::string_view message)> plain;
  ByteProgress counted;
};

[[nodiscard]] PrepareSteps program_prepare_steps(const WorkflowProgress& progress);

}  // namespace tv::download
