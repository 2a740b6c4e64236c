/*
 * Splits a Content-Range value into its three numbers and tests whether the answer continues a
 * download from a given byte to its end. Malformed or overflowing numbers make the whole value
 * unreadable.
 */
#include "download/content_range.hpp"

#include <limits>

namespace tv::download {
namespace {

std::optional<std::uint64_t> read_number(std::string_view text) {
  // One sign is dropped; the second of "++5" then fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: at 1844674407370955161 a further digit 5 still fits 64 bits, and
    // 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<ContentRange> read_content_range(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  // Splits at the first dash; any later one lands in the last number and is refused there.
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = read_number(range.substr(0, dash));
  const auto last = read_number(range.substr(dash + 1));
  const auto length = read_number(value.substr(slash + 1));
  if (!first || !last || !length) return std::nullopt;
  return ContentRange{*first, *last, *length};
}

bool parse_component_content_range(std::string_view value, std::uint64_t expected_first, std::uint64_t expected_total) {
  const auto range = read_content_range(value);
  if (!range || range->first != expected_first || range->length != expected_total || range->last < range->first)
    return false;
  // last is inclusive, so "bytes 100-999/1000" fits first 100 and total 1000. The maximum is
  // excluded because adding 1 would wrap to 0.
  return range->last != std::numeric_limits<std::uint64_t>::max() && range->last + 1 == range->length;
}

}  // namespace tv::download
