#include "diagnostics/export_test_seam.hpp"

#include <atomic>
#include <cstdint>

namespace tv::diagnostics::export_test_seam {
namespace {

// The code plus one, 0 for none.
std::atomic<std::uint64_t> pending_failure{0};

}  // namespace

void fail_next_thread_start(std::optional<std::uint32_t> code) {
  pending_failure = code ? static_cast<std::uint64_t>(*code) + 1 : 0;
}

std::optional<std::uint32_t> thread_start_failure() {
  const std::uint64_t taken = pending_failure.exchange(0);
  if (taken == 0) return std::nullopt;
  return static_cast<std::uint32_t>(taken - 1);
}

}  // namespace tv::diagnostics::export_test_seam
