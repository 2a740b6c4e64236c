/*
 * Checks the rules for text a user or a file supplies: API keys, model ids and the relay address,
 * along with the character classes and the UTF-8 check. Keys and model ids run through tables of
 * cases, and a failing row is reported by its name. Both must be non-empty valid UTF-8 within a
 * byte limit, with no white space at either end and no control character anywhere. Each key goes
 * through check_api_key and accepted_api_key, which must agree. The relay address is instead
 * compared with two fixed values.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/api_key.hpp"
#include "config/model_id.hpp"
#include "config/relay_base_url.hpp"
#include "config/relay_endpoints.hpp"
#include "config/unicode_text.hpp"

namespace {

using tv::config::accepted_api_key;
using tv::config::check_api_key;
using tv::config::valid_model_id;

// The count is of pieces, not bytes: 2730 times a three-byte character gives 8190 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The text is a std::string so that a row can hold a NUL byte.
struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(ApiKey, AcceptsAndRefusesByBytesWhiteSpaceAndControlCharacters) {
  // The limit counts bytes: 2730 * 3 + 2 = 8192 passes and 2731 * 3 = 8193 does not. The literal
  // after \x7F is split because a, b and c are hex digits and would be taken into the escape. The
  // NUL row gives its length of 6, or the string would end at "sk".
  const Case cases[] = {
      {"empty", "", false},
      {"plain", "sk-abc123", true},
      {"exactly 8192 bytes", repeat("a", 8192), true},
      {"8193 bytes", repeat("a", 8193), false},
      {"2730 three-byte characters and two bytes", repeat("中", 2730) + "ab", true},
      {"2731 three-byte characters (8193 bytes)", repeat("中", 2731), false},
      {"blank inside", "sk abc", true},
      {"no-break space inside", "sk\u00A0abc", true},
      {"ideographic space inside", "sk\u3000abc", true},
      {"zero-width space at end (not white space)", "sk-abc\u200B", true},
      {"tab inside", "sk\tabc", false},
      {"blank at start", " sk-abc", false},
      {"no-break space at end", "sk-abc\u00A0", false},
      {"line feed at end", "sk-abc\n", false},
      {"ideographic space at start", "\u3000sk-abc", false},
      {"line separator at end", "sk-abc\u2028", false},
      {"narrow no-break space at end", "sk-abc\u202F", false},
      {"next line inside (control)", "sk\u0085abc", false},
      {"delete inside", "sk\x7F" "abc", false},
      {"C1 control U+009F inside", "sk\u009Fabc", false},
      {"NUL inside", std::string("sk\0abc", 6), false},
      {"not UTF-8", "sk\xC3(abc", false},
      {"overlong slash", "sk\xC0\xAF", false},
      {"encoded surrogate", "sk\xED\xA0\x80", false},
  };
  for (const auto& c : cases) {
    auto result = check_api_key(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    // There is an error to read only when the check refused; the text is the same for every
    // reason.
    if (!result) {
      EXPECT_EQ(result.error(), "API Key 格式无效，请检查后重新填写") << c.name;
    }
    EXPECT_EQ(accepted_api_key(c.text).has_value(), c.accepted) << c.name;
  }
  // No key at all gives no key, without an error; an accepted one comes back as it was.
  EXPECT_FALSE(accepted_api_key(std::nullopt));
  EXPECT_EQ(*accepted_api_key(std::string("sk-1")), "sk-1");
}

TEST(ModelId, AcceptsAndRefusesByBytesWhiteSpaceAndControlCharacters) {
  // 256 is not a multiple of three, so three-byte characters step over the limit: 85 give 255
  // bytes and pass, 86 give 258 and fail. Quotes and backslashes are allowed, so code that writes
  // an id into a file has to escape them.
  const Case cases[] = {
      {"empty", "", false},
      {"plain", "gpt-5.1-codex", true},
      {"256 bytes", repeat("m", 256), true},
      {"257 bytes", repeat("m", 257), false},
      {"85 three-byte characters (255 bytes)", repeat("模", 85), true},
      {"86 three-byte characters (258 bytes)", repeat("模", 86), false},
      {"blank inside", "gpt 5", true},
      {"quotes and backslash inside", "a\"b'c\\d", true},
      {"blank at start", " gpt-5", false},
      {"blank at end", "gpt-5 ", false},
      {"em space at end", "gpt-5\u2003", false},
      {"tab inside", "gpt\t5", false},
      {"C1 control inside", "gpt\u0080" "5", false},
      {"not UTF-8", "gpt\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_model_id(c.text), c.accepted) << c.name;
}

// Nothing is normalised: a trailing slash, other letter case or a leading blank makes it a
// different address, and an absent or empty value is refused as well.
TEST(RelayBaseUrl, AcceptsOnlyTheTwoUrlsByteForByte) {
  const std::string primary(tv::config::primary_relay_base_url());
  const std::string secondary(tv::config::secondary_relay_base_url());
  EXPECT_EQ(tv::config::relay_base_url(primary), primary);
  EXPECT_EQ(tv::config::relay_base_url(secondary), secondary);
  EXPECT_FALSE(tv::config::relay_base_url(std::nullopt));
  EXPECT_FALSE(tv::config::relay_base_url(primary + "/"));
  std::string upper = primary;
  // toupper is defined only for unsigned char values and EOF, so a plain char that may be negative
  // is converted first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(tv::config::relay_base_url(upper));
  EXPECT_FALSE(tv::config::relay_base_url(" " + primary));
  EXPECT_FALSE(tv::config::relay_base_url(std::string("")));
}

TEST(UnicodeText, WhiteSpaceAndControlClassesMatchTheirLists) {
  // 0x2000 and 0x200A are the two ends of one run of blanks.
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(tv::config::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Mostly direct neighbours of the listed characters, such as 0x08 and 0x0E around 0x09 to 0x0D,
  // or 0x84 and 0x86 around 0x85. U+200B and U+FEFF are invisible but not white space.
  const char32_t not_white[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x200C, 0x2027, 0x202A, 0xFEFF};
  for (char32_t c : not_white) EXPECT_FALSE(tv::config::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // The edges of the two control ranges, 0x00 to 0x1F and 0x7F to 0x9F, then the characters just
  // outside them.
  EXPECT_TRUE(tv::config::is_control_character(0x00));
  EXPECT_TRUE(tv::config::is_control_character(0x1F));
  EXPECT_TRUE(tv::config::is_control_character(0x7F));
  EXPECT_TRUE(tv::config::is_control_character(0x9F));
  EXPECT_FALSE(tv::config::is_control_character(0x20));
  EXPECT_FALSE(tv::config::is_control_character(0x7E));
  EXPECT_FALSE(tv::config::is_control_character(0xA0));
  // F4 8F BF BF is U+10FFFF, the last code point. F4 90 80 80 would be U+110000, and E4 B8 is a
  // three-byte character cut after two bytes.
  EXPECT_TRUE(tv::config::valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(tv::config::valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(tv::config::valid_utf8("\xE4\xB8"));
}

}  // namespace
