/*
 * Compares each report with the last one admitted under the same key. Refused reports leave the
 * stored entry alone, so the waiting time runs from the last written record.
 */
#include "diagnostics/progress_thinning.hpp"

namespace tv::diagnostics {

bool ProgressThinning::admit(std::string_view operation_id, std::string_view stage, Clock::time_point now,
                             std::uint64_t completed, std::uint64_t total) {
  auto key = std::make_pair(std::string(operation_id), std::string(stage));
  if (auto found = table_.find(key); found != table_.end()) {
    const Last& last = found->second;
    // Intermediate: started, and below a known total (a total of 0 means none given).
    const bool intermediate = completed >= 1 && completed - 1 < total - 1;
    bool write = false;
    if (!intermediate) {
      // Start and end reports skip the time limit; only an exact repeat is dropped.
      write = !(completed == last.completed && total == last.total);
    } else if (completed < last.completed || total != last.total) {
      write = true;
    } else if (completed == last.completed) {
      write = false;
    } else {
      const auto elapsed = now > last.time ? now - last.time : Clock::duration::zero();
      // Whole seconds are compared: 1.9 s counts as 1 and is refused, 2.0 s is admitted.
      write = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > 1;
    }
    if (!write) return false;
  }
  // At 257 keys the whole table is forgotten, so the next report of any other key counts as its
  // first.
  if (table_.size() > max_keys) table_.clear();
  table_.insert_or_assign(std::move(key), Last{now, completed, total});
  return true;
}

}  // namespace tv::diagnostics
