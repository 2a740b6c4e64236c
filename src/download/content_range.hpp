#pragma once
// Content-Range of a resumed download ("bytes first-last/length"), read strictly:
// lower-case unit and one space, each number unsigned decimal with at most one
// leading "+", no spaces, no "*", nothing that overflows 64 bits.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tv::download {

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length = 0;
};

// The three numbers; none when the value is not of that form.
[[nodiscard]] std::optional<ContentRange> read_content_range(std::string_view value);

// A resumed component answer: starts at the expected byte, runs to the end and
// states the expected total length.
[[nodiscard]] bool parse_component_content_range(std::string_view value, std::uint64_t expected_first,
                                                 std::uint64_t expected_total);

}  // namespace tv::download
