#pragma once
// The `companion-progress` event: its payload and the log stage of each phase word.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::app {

inline constexpr std::string_view progress_event = "companion-progress";

// Bytes done and bytes expected of a download report, taken as given.
struct ByteCounters {
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
};

struct ProgressPayload {
  std::string message;
  std::string phase;
  std::optional<ByteCounters> counters;
};

// The payload as a generic map: keys sorted (`completed`, `message`, `phase`,
// `total`), the counters only when given, never a null. Text that is not valid
// UTF-8 is written with replacement characters.
[[nodiscard]] std::string serialize_progress_payload(const ProgressPayload& payload);

// The log stage of a phase word and the outcome of its record without counters;
// exact, case-sensitive comparison of the whole word, `workflow_progress` for any
// other word.
struct ProgressStage {
  std::string_view stage;
  std::string_view outcome;
};
[[nodiscard]] ProgressStage progress_stage(std::string_view phase);

}  // namespace tv::app
