// UTF-8 and UTF-16 text: the checks and the conversions agree with each other.
#include <cstring>
#include <string>

#include "diagnostics/text_encoding.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

// Reads the same bytes twice, first as UTF-8 and then as UTF-16 code units, and holds the
// conversions to the verdicts of valid_utf8 and valid_utf16. Well-formed text must survive a round
// trip, while ill-formed text need only become well-formed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = tv::fuzz::text(data, size);

  // UTF-8 side.
  const bool valid = valid_utf8(bytes);
  const auto lossy = utf8_lossy(bytes);
  check(valid_utf8(lossy), "lossy UTF-8 is well-formed");
  check(valid == (lossy == bytes), "well-formed UTF-8 is kept as it is, and only it");
  check(utf8_lossy(lossy) == lossy, "lossy UTF-8 is stable");
  const auto wide = utf8_to_utf16(bytes);
  check(wide.has_value() == valid, "UTF-16 conversion succeeds exactly for well-formed UTF-8");
  if (wide) {
    check(valid_utf16(*wide), "converted text is well-formed UTF-16");
    check(utf16_to_utf8_lossy(*wide) == bytes, "UTF-8 -> UTF-16 -> UTF-8 round trip");
  }
  check(utf8_to_utf16_lossy(bytes) == *utf8_to_utf16(lossy), "lossy conversion equals conversion of the lossy text");

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto before = pos;
    const auto cp = decode_utf8(bytes, pos);
    if (!cp) {
      check(pos == before && !valid, "a decode failure leaves the position and only happens in ill-formed text");
      // A failed decode does not move pos, so without this step the loop would retry the same byte
      // forever.
      ++pos;
      continue;
    }
    check(pos > before && pos - before <= 4 && *cp <= 0x10FFFF, "decoded code point and length");
    (void)is_white_space(*cp);
  }

  // The same bytes read as UTF-16 code units.
  std::u16string units(size / 2, u'\0');
  // An odd last byte is dropped: 5 bytes give 2 units, filled from 4 bytes.
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const auto narrow = utf16_to_utf8_lossy(units);
  check(valid_utf8(narrow), "UTF-16 -> UTF-8 gives well-formed UTF-8");
  const std::wstring wunits(units.begin(), units.end());
  // A lone surrogate has no UTF-8 form, so ill-formed units cannot come back unchanged and are
  // left out of the round trip.
  if (valid_utf16(wunits)) {
    const auto back = utf8_to_utf16(narrow);
    check(back && *back == wunits, "well-formed UTF-16 round trip");
  }
  return 0;
}
