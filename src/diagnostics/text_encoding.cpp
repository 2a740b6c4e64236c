/*
 * Checks and converts UTF-8 and UTF-16 text. On the UTF-8 side sequence_at makes every decision
 * about what is well-formed, and the strict and lossy functions differ only in whether they stop
 * at a bad sequence or put U+FFFD in its place. Decoded code points pass through append_utf8 or
 * append_utf16, which do no checking and rely on their callers for valid values. No state is kept
 * between calls.
 */
#include "diagnostics/text_encoding.hpp"

#include <cstdint>

namespace tv::diagnostics {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The sequence at `pos`: its length when well-formed, else the length of its
// maximal subpart (at least one byte).
struct Sequence {
  std::size_t length;
  bool valid;
};

// Needs pos inside the text. The lead byte fixes the length and narrows the range of the second
// byte, which is enough to shut out overlong forms (E0, F0), surrogates (ED) and values above
// U+10FFFF (F4). Later bytes take the full range 80 to BF.
Sequence sequence_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards can start nothing, so each is a bad sequence
    // of one byte.
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (pos + k >= text.size()) return {k, false};
    const auto next = static_cast<unsigned char>(text[pos + k]);
    // The offending byte is left out of the length and is read again as a possible lead. In E2 82
    // 41 the result is {2, false}, and 41 survives as the letter A.
    if (next < lo || next > hi) return {k, false};
  }
  return {length, true};
}

// The code point of a well-formed sequence.
char32_t value_of(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  char32_t value = sequence.size() == 1   ? lead
                   : sequence.size() == 2 ? (lead & 0x1F)
                   : sequence.size() == 3 ? (lead & 0x0F)
                                          : (lead & 0x07);
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (std::size_t k = 1; k < sequence.size(); ++k) value = (value << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
  return value;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<wchar_t>(cp);
  } else {
    // The offset above 0x10000 has 20 bits, ten for each half: U+1F600 leaves 0xF600, giving D83D
    // and DE00.
    out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

template <class Unit>
std::string utf16_units_to_utf8(std::basic_string_view<Unit> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto cp = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
    // Zero stands in at the end of the text; it is no low surrogate, so a trailing high one counts
    // as unpaired.
    const auto next = i + 1 < text.size() ? static_cast<std::uint32_t>(text[i + 1]) : 0u;
    if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      // The low half is already used. For an unpaired surrogate there is no such step, so the unit
      // after it is still converted on its own.
      ++i;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = replacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  // The end of the text also gives none, so a caller that must tell it from a bad sequence tests
  // pos first, as utf8_to_utf16 does.
  if (pos >= text.size()) return std::nullopt;
  const Sequence sequence = sequence_at(text, pos);
  if (!sequence.valid) return std::nullopt;
  const char32_t value = value_of(text.substr(pos, sequence.length));
  pos += sequence.length;
  return value;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence sequence = sequence_at(text, pos);
    if (!sequence.valid) return false;
    pos += sequence.length;
  }
  return true;
}

bool valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) return false;
      const auto next = static_cast<std::uint32_t>(text[i + 1]);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      // Steps over the low half, which would be refused as unpaired if the loop met it by itself.
      ++i;
    } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, pos);
    if (sequence.valid) {
      out.append(bytes.substr(pos, sequence.length));
    } else {
      append_utf8(out, replacement);
    }
    // The length is at least one even for a bad sequence, so the loop always moves on. The bytes
    // 61 FF 62 become 61 EF BF BD 62.
    pos += sequence.length;
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) { return utf16_units_to_utf8(text); }

std::string utf16_to_utf8_lossy(std::wstring_view text) { return utf16_units_to_utf8(text); }

std::optional<std::wstring> utf8_to_utf16(std::string_view text) {
  std::wstring out;
  // Enough for the whole result: no sequence gives more UTF-16 units than it has bytes, the
  // longest being four bytes for two units.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = decode_utf8(text, pos);
    if (!cp) return std::nullopt;
    append_utf16(out, *cp);
  }
  return out;
}

std::wstring utf8_to_utf16_lossy(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence sequence = sequence_at(text, pos);
    append_utf16(out, sequence.valid ? value_of(text.substr(pos, sequence.length)) : replacement);
    pos += sequence.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  // A fixed list, independent of the locale. U+200B, the zero width space, lies just past the 2000
  // to 200A range and is not included.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace tv::diagnostics
