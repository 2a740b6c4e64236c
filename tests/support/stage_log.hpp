#pragma once
// The operation log of one test process, in a data directory of its own, and the
// records written since a mark: what tests of logged work compare.
// Header-only; the test links the diagnostics library that writes the log.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/log.hpp"
#include "log_records.hpp"

namespace tv::test {

class StageLog {
 public:
  // Sets up the process's log context once (later calls reuse it) and marks its end.
  StageLog() {
    static ScratchDir data("tv-stage-log");
    diagnostics::init_log_context(data.path());
    mark_ = all().size();
  }

  // Records written since construction (or the last mark()).
  [[nodiscard]] std::vector<diagnostics::Event> records() const {
    auto every = all();
    return {every.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, every.size())), every.end()};
  }

  // (stage, outcome) of the records since the mark whose stage starts with `prefix`.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> stages(std::string_view prefix = "") const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& record : records())
      if (record.stage.starts_with(prefix)) out.emplace_back(record.stage, record.outcome);
    return out;
  }

  void mark() { mark_ = all().size(); }

 private:
  static std::vector<diagnostics::Event> all() {
    const auto facts = diagnostics::log_context_facts();
    if (!facts || !facts->log_directory) return {};
    return read_log(*facts->log_directory / "operations.jsonl");
  }

  std::size_t mark_ = 0;
};

}  // namespace tv::test
