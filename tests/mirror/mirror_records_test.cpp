// The mirror's records, its ETag rule and its Content-Range rule.
#include <gtest/gtest.h>

#include "mirror/records.hpp"

namespace tv::mirror {
namespace {

// The exact text matters because other tests compare the files byte for byte: no blanks, sha256
// before bytes, and an absent tag written as null rather than left out.
TEST(MirrorRecords, WriteCompactJsonInKeyOrderAndReadItBack) {
  EXPECT_EQ(write_resume({"\"abc\""}), R"({"etag":"\"abc\""})");
  EXPECT_EQ(write_resume({}), R"({"etag":null})");
  // 2147483648 is 2 GiB, the largest size that is still allowed, and it has to survive the round
  // trip as a whole number.
  const Complete complete{std::string(64, 'e'), 2147483648ULL};
  EXPECT_EQ(write_complete(complete), R"({"sha256":")" + std::string(64, 'e') + R"(","bytes":2147483648})");

  const auto back = read_complete(write_complete(complete));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sha256, complete.sha256);
  EXPECT_EQ(back->bytes, complete.bytes);
  EXPECT_EQ(read_resume(write_resume({"\"x\""}))->etag, "\"x\"");
}

TEST(MirrorRecords, ReadStrictly) {
  // Complete: both keys, once each; unknown keys skipped.
  EXPECT_TRUE(read_complete(R"({"bytes":1,"note":{"a":[1]},"sha256":"x"})"));
  // Covers a missing key, a repeated key, 1.0 and -1 where an unsigned whole number is due, a
  // digest that is not text, and a second value after the first.
  for (const char* text : {R"({"sha256":"x"})", R"({"bytes":1})", R"({"sha256":"x","bytes":1,"bytes":1})",
                           R"({"sha256":"x","bytes":1.0})", R"({"sha256":"x","bytes":-1})", R"({"sha256":1,"bytes":1})",
                           R"({"sha256":"x","bytes":1} {})", "{}", ""})
    EXPECT_FALSE(read_complete(text)) << text;
  // Resume: etag optional, text or null.
  EXPECT_TRUE(read_resume("{}"));
  // A repeated key is refused even when both values are equal.
  EXPECT_FALSE(read_resume(R"({"etag":"\"a\"","etag":"\"a\""})"));
  EXPECT_FALSE(read_resume(R"({"etag":5})"));
}

TEST(MirrorRecords, StoredETagComesOnlyFromAReadableRecord) {
  EXPECT_EQ(read_mirror_resume(R"({"etag":"\"v1\""})"), "\"v1\"");
  EXPECT_FALSE(read_mirror_resume(R"({"etag":null})"));
  // A record cut off in the middle counts as no tag rather than an error, so the download starts
  // over instead of failing.
  EXPECT_FALSE(read_mirror_resume(R"({"etag":)"));
  EXPECT_FALSE(read_mirror_resume(std::nullopt));
}

TEST(MirrorRecords, KeepsOnlyStrongETags) {
  struct Case {
    std::string tag;
    bool valid;
  };
  // A tag is kept if it starts and ends with a quote and has neither a quote nor a control
  // character between. A lone quote cannot be both ends. The bytes c2 85 are the control character
  // U+0085 in UTF-8, while other text beyond ASCII is allowed.
  const Case cases[] = {
      {"\"abc\"", true},         {"\"\"", true},           {"\"中文\"", true},       {"W/\"abc\"", false},
      {"abc", false},            {"\"a\nb\"", false},      {"\"", false},           {"\"a\"b\"", false},
      {"\"a\x7f\"", false},      {"\"a\xc2\x85\"", false}, {"\"a\tb\"", false},     {"\"abc", false},
      {std::string(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_etag(c.tag), c.valid) << c.tag;
    EXPECT_EQ(keep_valid_etag(c.tag).has_value(), c.valid) << c.tag;
  }
  EXPECT_FALSE(keep_valid_etag(std::nullopt));
}

TEST(MirrorRecords, ContentRangeStartsAtThePartialsEndAndStaysWithinTwoGiB) {
  struct Case {
    const char* value;
    std::uint64_t first;
    bool accepted;
    std::optional<std::uint64_t> length;
  };
  // The first byte must equal the expected offset and the last must be the total minus 1: for a
  // total of 2000 that is 1999, so 1998 is refused. In "1000-999/1000" the last byte fits the
  // total but lies before the first.
  const Case cases[] = {
      {"bytes 1000-1999/2000", 1000, true, 2000},
      {"bytes 0-2147483647/2147483648", 0, true, 2147483648ULL},
      {"bytes 0-2147483648/2147483649", 0, false, 2147483649ULL},
      {"bytes 999-1999/2000", 1000, false, 2000},
      {"bytes 1000-1998/2000", 1000, false, 2000},
      {"bytes 1000-999/1000", 1000, false, 1000},
      {"bytes 1000-1999/*", 1000, false, std::nullopt},
      {"Bytes 1000-1999/2000", 1000, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const MirrorContentRange verdict = parse_mirror_content_range(c.value, c.first);
    EXPECT_EQ(verdict.accepted, c.accepted) << c.value;
    // A refused range still reports its total if the header could be read. Only the unknown total
    // "*" and the capitalised unit give none.
    EXPECT_EQ(verdict.length, c.length) << c.value;
  }
}

}  // namespace
}  // namespace tv::mirror
