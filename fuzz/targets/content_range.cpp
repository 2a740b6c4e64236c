// Both Content-Range rules (component downloads and the package mirror): an
// accepted value is one that names exactly the expected range.
#include <string>

#include "download/content_range.hpp"
#include "mirror/records.hpp"
#include "support.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tv::fuzz::text(data, size);
  const auto range = tv::download::read_content_range(input);
  // The expected start and total come from the input's own parse, since random bytes would hardly
  // ever match fixed numbers. An unreadable input leaves both at 0, and then neither rule may
  // accept it.
  const std::uint64_t first = range ? range->first : 0;
  const std::uint64_t total = range ? range->length : 0;

  if (tv::download::parse_component_content_range(input, first, total))
    check(range && range->last >= range->first && range->last + 1 == range->length, "component range runs to the end");
  const auto mirror = tv::mirror::parse_mirror_content_range(input, first);
  if (mirror.accepted) {
    // `range` is tested first, so an input the reader refused stops the run here instead of being
    // dereferenced.
    check(range && mirror.length == range->length, "mirror length is the stated one");
    check(*mirror.length <= tv::mirror::max_package_bytes, "mirror length within 2 GiB");
    // The mirror's own length is passed as the total, so whatever it accepts must also satisfy the
    // stricter run-to-the-end rule.
    check(tv::download::parse_component_content_range(input, first, *mirror.length), "both rules agree");
  }
  return 0;
}
