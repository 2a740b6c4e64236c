// The Content-Range rule of resumed component downloads.
#include <gtest/gtest.h>

#include "download/content_range.hpp"

namespace tv::download {
namespace {

TEST(ComponentContentRange, AcceptsOnlyTheRangeThatWasAskedFor) {
  // first is the offset that was asked for and total the full size of the component. The header
  // must repeat both, and its last byte must be total - 1, so for 100 and 200 only 100-199/200
  // fits.
  struct Case {
    const char* value;
    std::uint64_t first;
    std::uint64_t total;
    bool accepted;
  };
  // Spaces, the case of the unit and the separators must match exactly, but a single plus sign
  // before a number is accepted. An empty rest is refused: with first and total both 100 the last
  // byte would be 99, before the first.
  const Case cases[] = {
      {"bytes 100-199/200", 100, 200, true},
      {"bytes +100-+199/+200", 100, 200, true},
      {"bytes 0-0/1", 0, 1, true},
      {"bytes 0-18446744073709551614/18446744073709551615", 0, UINT64_MAX, true},
      {"bytes 100-199/*", 100, 200, false},
      {"bytes 100-198/200", 100, 200, false},
      {"bytes 100-200/200", 100, 200, false},
      {"Bytes 100-199/200", 100, 200, false},
      {"bytes 99-199/200", 100, 200, false},
      {"bytes 100-199/201", 100, 200, false},
      {"bytes 100-99/100", 100, 100, false},
      {"bytes  100-199/200", 100, 200, false},
      {"bytes 100 -199/200", 100, 200, false},
      {"bytes 100-199/200 ", 100, 200, false},
      {"bytes=100-199/200", 100, 200, false},
      {"items 100-199/200", 100, 200, false},
      {"bytes +-199/200", 0, 200, false},
      {"bytes ++100-199/200", 100, 200, false},
      {"bytes -100-199/200", 100, 200, false},
      {"bytes 100-199", 100, 200, false},
      {"bytes 100/200", 100, 200, false},
      {"bytes 100-199/200/200", 100, 200, false},
      {"bytes 0-18446744073709551615/18446744073709551615", 0, UINT64_MAX, false},  // last + 1 overflows
      {"bytes 0-18446744073709551616/1", 0, 1, false},                            // beyond 64 bits
      {"", 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_component_content_range(c.value, c.first, c.total), c.accepted) << c.value;
}

TEST(ComponentContentRange, ReadsTheNumbersAtTheFirstDashAndSlash) {
  // Only reads the numbers, without comparing them with a request.
  const auto range = read_content_range("bytes 7-9/10");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 7U);
  EXPECT_EQ(range->last, 9U);
  EXPECT_EQ(range->length, 10U);
  // The split at the first dash leaves "8-9" as the last position, which is not a number.
  EXPECT_FALSE(read_content_range("bytes 7-8-9/10"));
}

}  // namespace
}  // namespace tv::download
