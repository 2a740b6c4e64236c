// UTF-8 and UTF-16 checks and conversions, the same in every build.
#include <gtest/gtest.h>

#include "diagnostics/text_encoding.hpp"

namespace {

using namespace tv::diagnostics;

// Makes one wchar_t of each number, so that lone or swapped surrogates can be spelled out and a
// pair stays two elements.
std::wstring units(std::initializer_list<unsigned> list) {
  std::wstring text;
  for (unsigned unit : list) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

TEST(TextEncoding, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"配置.toml"), "配置.toml");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // D800 has no low half after it and DC00 no high half before it. The closing 0 only ends the
  // string.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Wide text: the same code units, the same answer.
  EXPECT_EQ(utf16_to_utf8_lossy(units({0xD83D, 0xDE00, 'x'})), "\xF0\x9F\x98\x80x");
  // Both halves are there but in the wrong order, so they form no pair and each is replaced.
  EXPECT_EQ(utf16_to_utf8_lossy(units({0xDE00, 0xD83D})), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8_lossy(std::wstring_view()), "");
}

TEST(TextEncoding, Utf16Validity) {
  EXPECT_TRUE(valid_utf16(L"C:\\普通\\codex"));
  std::wstring pair = L"x";
  pair.push_back(static_cast<wchar_t>(0xD83D));
  pair.push_back(static_cast<wchar_t>(0xDE00));
  EXPECT_TRUE(valid_utf16(pair));
  // Without its low half, the high surrogate is left as the last unit.
  pair.pop_back();
  EXPECT_FALSE(valid_utf16(pair));
}

// Ill-formed UTF-8: one U+FFFD per maximal subpart in the lossy forms, refusal in
// the strict ones.
TEST(TextEncoding, Utf8ToUtf16StrictAndLossy) {
  const std::wstring r = units({0xFFFD});
  // In the last row E1 80, E2, F0 91 92 and F1 BF each start well and are cut off by the byte
  // after them: four replacements, then A. C0 can never start a sequence and E0 cannot be followed
  // by 80, so in those rows every byte is replaced by itself.
  const std::pair<std::string_view, std::wstring> ill_formed[] = {
      {"\xFF", r},
      {"a\xE4\xB8z", L"a" + r + L"z"},            // cut off
      {"\xF0\x9F\x98", r},                        // cut off at the end
      {"\xC0\xAF", r + r},                        // overlong
      {"\xE0\x80\x80", r + r + r},                // overlong
      {"\xED\xA0\x80", r + r + r},                // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + L"A"},
  };
  for (const auto& [bytes, lossy] : ill_formed) {
    EXPECT_FALSE(valid_utf8(bytes)) << bytes;
    EXPECT_FALSE(utf8_to_utf16(bytes)) << bytes;
    EXPECT_EQ(utf8_to_utf16_lossy(bytes), lossy) << bytes;
    // Repairing the bytes directly must agree with the detour through UTF-16.
    EXPECT_EQ(utf8_lossy(bytes), utf16_to_utf8_lossy(lossy)) << bytes;
  }
  // The rows sit on the limits: ED 9F BF and EE 80 80 are the code points on either side of the
  // surrogate range, and F4 8F BF BF is U+10FFFF, the highest, with the pair DBFF DFFF.
  const std::pair<std::string_view, std::wstring> well_formed[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", units({0x4E2D, 0x6587})},
      {"\xED\x9F\xBF\xEE\x80\x80", units({0xD7FF, 0xE000})},
      {"\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
      {"\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
  };
  for (const auto& [bytes, wide] : well_formed) {
    EXPECT_TRUE(valid_utf8(bytes)) << bytes;
    EXPECT_EQ(utf8_to_utf16(bytes), wide) << bytes;
    EXPECT_EQ(utf8_to_utf16_lossy(bytes), wide) << bytes;
    EXPECT_EQ(utf8_lossy(bytes), bytes);
    EXPECT_EQ(utf16_to_utf8_lossy(wide), bytes);
  }
}

TEST(TextEncoding, DecodeMovesOnlyPastWellFormedSequences) {
  // One byte, then three, then the first three bytes of a four-byte sequence: pos goes 0, 1, 4 and
  // stays at 4.
  const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(text, pos), U'a');
  EXPECT_EQ(decode_utf8(text, pos), U'\u4E2D');
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(decode_utf8(text, pos), std::nullopt);
  EXPECT_EQ(pos, 4u);
  // The end of the text gives nullopt as well, so a caller must compare pos with the size to tell
  // it from an ill-formed sequence.
  pos = text.size();
  EXPECT_EQ(decode_utf8(text, pos), std::nullopt);
}

}  // namespace
