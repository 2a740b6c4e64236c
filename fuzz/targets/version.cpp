// Semantic versions: parsing two texts, and precedence as an order.
#include <compare>

#include "diagnostics/version_coordination_record.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

// A text that fails to parse is an accepted outcome, so the checks run only on versions that were
// read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [first, second] = tv::fuzz::split_at_nul(tv::fuzz::text(data, size));
  const auto a = parse_version(first);
  const auto b = parse_version(second);
  if (a) {
    check(compare_versions(*a, *a) == std::strong_ordering::equal && versions_equal(*a, *a), "a version equals itself");
    // Holds one way only: in Semantic Versioning 1.0.0+a-b has a '-' in its build metadata and no
    // pre-release.
    check(a->pre.empty() || first.find('-') != std::string_view::npos, "pre-release identifiers come after '-'");
  }
  if (a && b) {
    const auto ab = compare_versions(*a, *b);
    const auto ba = compare_versions(*b, *a);
    check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "precedence is antisymmetric");
    check((ab == 0) == versions_equal(*a, *b), "equal precedence is version equality");
    // The converse is not demanded, since Semantic Versioning gives 1.0.0+a and 1.0.0+b equal
    // precedence.
    if (*a == *b) check(ab == 0, "identical versions have equal precedence");
  }
  return 0;
}
