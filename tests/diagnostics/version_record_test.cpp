/*
 * Checks version parsing and ordering and the JSON form of the record, on text and values alone,
 * without touching the disk. Versions go through parse_version before they are compared, and a
 * malformed one yields a fixed refusal text. Records go through write_metadata and read_metadata,
 * where reading takes any key order and spacing but writing has a single exact form.
 */
#include <gtest/gtest.h>

#include "diagnostics/version_coordination_record.hpp"

namespace tv::diagnostics {
namespace {

// Works inside expressions, where ASSERT cannot be used because it returns from a void function.
// On a parse failure it records the error and goes on with a default Version.
Version parsed(std::string_view text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(Version{});
}

TEST(SemanticVersion, PrecedenceChain) {
  // Each entry ranks below all those after it. beta.2 comes before beta.11 because 2 < 11 as
  // numbers, alpha before alpha.1 because the longer list wins when the start is equal, and
  // 1.1.0-0 lies above 1.0.1 yet below 1.1.0.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",           "1.0.1",      "1.1.0-0",
                         "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    // Compares every pair, not just neighbours, and both ways round, so an ordering that is not
    // transitive shows up.
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      EXPECT_EQ(compare_versions(parsed(chain[i]), parsed(chain[j])), std::strong_ordering::less) << chain[i] << " < " << chain[j];
      EXPECT_EQ(compare_versions(parsed(chain[j]), parsed(chain[i])), std::strong_ordering::greater);
    }
  }
  // Numeric identifiers rank below alphanumeric ones, whatever their digits.
  EXPECT_EQ(compare_versions(parsed("1.0.0-999"), parsed("1.0.0-1a")), std::strong_ordering::less);
}

TEST(SemanticVersion, BuildMetadataIsCheckedThenIgnored) {
  const Version release = parsed("0.1.10");
  EXPECT_EQ(release.major, 0u);
  EXPECT_EQ(release.minor, 1u);
  EXPECT_EQ(release.patch, 10u);
  EXPECT_TRUE(release.pre.empty());
  EXPECT_TRUE(versions_equal(parsed("0.1.10+build.7"), release));
  EXPECT_EQ(compare_versions(parsed("0.1.10+build.7"), release), std::strong_ordering::equal);
  // The build part begins at the plus sign, so the hyphen in x-y starts no pre-release.
  // Identifiers are kept as text, numeric ones too.
  EXPECT_EQ(parsed("1.0.0-rc.1+x-y").pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_FALSE(versions_equal(parsed("0.1.10-beta.2"), release));
  // The largest 64-bit value still parses; one more is among the malformed versions below and must
  // be refused, not wrap to 0.
  EXPECT_EQ(parsed("18446744073709551615.0.0").major, 18446744073709551615ull);
}

TEST(SemanticVersion, MalformedVersionsGiveTheRecordText) {
  // Leading zeros are refused in the numbers and in numeric pre-release identifiers such as 01;
  // empty identifiers are refused after a hyphen, a plus sign or between dots.
  for (const char* text : {"01.1.0", "1.1", "1.1.0.0", "1.1.0-", "1.1.0-01", "1.1.0+", "1.1.0-a_b", "", "1..0", "v1.0.0",
                           "1.0.0-a..b", "1.0.0+a..b", "1.0.0+é", " 1.0.0", "18446744073709551616.0.0", "-1.0.0"}) {
    auto version = parse_version(text);
    ASSERT_FALSE(version.has_value()) << text;
    EXPECT_EQ(version.error(), compatibility_record_text);
  }
}

TEST(MetadataRecord, WrittenFormIsPrettyWithTwoSpacesAndReadsBack) {
  const Metadata record{1, 1, "0.1.10"};
  auto text = write_metadata(record);
  ASSERT_TRUE(text.has_value());
  // Key order, indentation and the missing final newline are all part of the written form.
  EXPECT_EQ(*text,
            "{\n"
            "  \"metadata_schema\": 1,\n"
            "  \"shared_state_schema\": 1,\n"
            "  \"last_running_version\": \"0.1.10\"\n"
            "}");
  EXPECT_EQ(read_metadata(*text), record);
  // Reading does not judge the schema numbers: 0 and 4294967295, the largest 32-bit value, both
  // pass. 4294967296 is refused below.
  EXPECT_EQ(read_metadata(" {\"last_running_version\":\"9.9.9\",\"shared_state_schema\":4294967295,\"metadata_schema\":0}\r\n"),
            (Metadata{0, 4294967295u, "9.9.9"}));
}

TEST(MetadataRecord, AnythingButExactlyTheThreeKeysIsUnreadable) {
  // A repeated key is refused even when both values agree, and 1.0 although it equals 1. Only
  // whitespace may follow the closing brace, and a byte-order mark before the opening one is
  // refused.
  const char* cases[] = {
      "",
      "{}",
      "[]",
      "1",
      "null",
      R"({"metadata_schema":1,"shared_state_schema":1})",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10","extra":0})",
      R"({"metadata_schema":1,"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10"})",
      R"({"metadata_schema":"1","shared_state_schema":1,"last_running_version":"0.1.10"})",
      R"({"metadata_schema":-1,"shared_state_schema":1,"last_running_version":"0.1.10"})",
      R"({"metadata_schema":4294967296,"shared_state_schema":1,"last_running_version":"0.1.10"})",
      R"({"metadata_schema":1.0,"shared_state_schema":1,"last_running_version":"0.1.10"})",
      R"({"metadata_schema":1,"shared_state_schema":null,"last_running_version":"0.1.10"})",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":10})",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":["0.1.10"]})",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":{"v":"0.1.10"}})",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10"} x)",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10"}{})",
      R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.1.10")",
      "\xEF\xBB\xBF{\"metadata_schema\":1,\"shared_state_schema\":1,\"last_running_version\":\"0.1.10\"}",
      "{\"metadata_schema\":1,\"shared_state_schema\":1,\"last_running_version\":\"\xFF\"}",
  };
  for (const char* text : cases) EXPECT_FALSE(read_metadata(text).has_value()) << text;
}

}  // namespace
}  // namespace tv::diagnostics
