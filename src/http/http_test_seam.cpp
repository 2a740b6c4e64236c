/*
 * Keeps one optional code in a process-wide atomic, so that setting and reading it may happen on
 * different threads.
 */
#include "http/http_test_seam.hpp"

#include <atomic>
#include <cstdint>

namespace tv::http::test_seam {
namespace {

// The code plus one, 0 for none.
std::atomic<std::uint64_t> completion{0};

}  // namespace

void complete_at_the_total_limit(std::optional<std::uint32_t> code) {
  // Widened before adding, so 0xFFFFFFFF becomes 0x100000000 and not 0, which means none.
  completion = code ? static_cast<std::uint64_t>(*code) + 1 : 0;
}

std::optional<std::uint32_t> completion_at_the_total_limit() {
  const std::uint64_t code = completion.load();
  if (code == 0) return std::nullopt;
  return static_cast<std::uint32_t>(code - 1);
}

}  // namespace tv::http::test_seam
