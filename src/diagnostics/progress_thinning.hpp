#pragma once
// Which progress records are written: per (operation id, stage), the first report,
// any change of total, a step back, the end, and otherwise at most one forward step
// every 2 s. Holds at most 257 keys between calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tv::diagnostics {

class ProgressThinning {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t max_keys = 256;

  // Decides for one report and, when it is to be written, remembers it.
  [[nodiscard]] bool admit(std::string_view operation_id, std::string_view stage, Clock::time_point now,
                           std::uint64_t completed, std::uint64_t total);
  [[nodiscard]] std::size_t size() const { return table_.size(); }

 private:
  struct Last {
    Clock::time_point time;
    std::uint64_t completed;
    std::uint64_t total;
  };
  std::map<std::pair<std::string, std::string>, Last, std::less<>> table_;
};

}  // namespace tv::diagnostics
