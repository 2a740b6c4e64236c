// Canonical base64, the strict JSON reading and the three manifest records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "diagnostics/base64.hpp"
#include "download/base64_decode.hpp"
#include "download/manifest.hpp"
#include "download/strict_json.hpp"

namespace tv::download {
namespace {

// Checks how manifest text is read: canonical base64, strict JSON values, and the component,
// release and envelope records. Accepted spellings stand next to near misses, so a reader that
// turns lax fails here. A repeated key does not fail read_strict_json itself; the value it returns
// no longer counts as an object, and the record readers then refuse it. Serialisation is checked
// by dumping the value, reading it back and comparing it with the manifest it came from.
TEST(CanonicalBase64, ReadsEveryLengthBackFromTheEncoder) {
  std::string bytes;
  for (int length = 0; length < 70; ++length) {
    const auto decoded = decode_canonical_base64(diagnostics::base64_standard(bytes));
    ASSERT_TRUE(decoded) << length;
    EXPECT_EQ(*decoded, bytes);
    // Adds one byte per pass, so lengths 0 to 69 cover tails with no, one and two padding
    // characters. The values start 200, 237, 18, so high bytes and a wrap past 255 come early.
    bytes += static_cast<char>(length * 37 + 200);
  }
}

TEST(CanonicalBase64, RefusesEveryOtherSpelling) {
  for (const char* text : {
           "Zg",        // padding left out
           "Zh==",      // "f" with its unused bits set: not the canonical tail
           "Zm9=",      // "fo" with its unused bits set
           "Zm9v\n",    // white space
           "Zm 9v",     //
           "Zm9v====",  // padding beyond the group
           "Z===",      // a single character in the last group
           "=Zm9",      // padding first
           "Zm=v",      // padding inside
           "Zm9-",      // URL-safe alphabet
           "Zm9_",      //
           "Zm9vYg=",   // length not a multiple of four
       }) {
    EXPECT_FALSE(decode_canonical_base64(text)) << text;
  }
  EXPECT_EQ(decode_canonical_base64(""), std::string());
  EXPECT_EQ(decode_canonical_base64("Zg=="), "f");
  // The digits stand for 62, 63, 62, 63, whose bits regroup as 11111011 11111111 10111111. This
  // covers the two characters that differ in the URL-safe alphabet.
  EXPECT_EQ(decode_canonical_base64("+/+/"), std::string("\xfb\xff\xbf"));
}

TEST(StrictJson, RefusesRepeatedKeysOnlyWhereARecordReadsThem) {
  const auto repeated = read_strict_json(R"({"a":1,"a":1})");
  ASSERT_TRUE(repeated);
  EXPECT_FALSE(repeated->is_object());
  const auto nested = read_strict_json(R"({"known":1,"skipped":{"x":1,"x":2}})");
  ASSERT_TRUE(nested);
  // The repeated x sits below a key that is not asked for, so the outer object stays usable and
  // known still reads as 1, within its maximum of 5.
  ASSERT_TRUE(nested->is_object());
  EXPECT_EQ(read_unsigned(*find_member(*nested, "known"), 5), 1U);
}

TEST(StrictJson, AllowsOnlyWhiteSpaceAfterTheValue) {
  EXPECT_TRUE(read_strict_json("{} \t\r\n"));
  // Form feed and vertical tab are white space to C but not to JSON, and a byte order mark is not
  // skipped. Text without a value fails as well.
  for (const char* text : {"{} x", "{}{}", "{},", "{}\f", "{}\v", "\xEF\xBB\xBF{}", "", " "})
    EXPECT_FALSE(read_strict_json(text)) << text;
}

TEST(StrictJson, ReadsIntegersOnlyWithinRangeAndWithoutFractionOrExponent) {
  struct Case {
    const char* text;
    // Inclusive: with a maximum of 10, the text 10 is read and 11 is not.
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 10, 0},
      {"-0", 10, 0},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {"1.0", 10, std::nullopt},
      {"1e1", 100, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"\"1\"", 10, std::nullopt},
      {"true", 10, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto value = read_strict_json(c.text);
    // Even 1e1 and 18446744073709551616, which is 2^64, must parse as JSON; the refusal has to
    // come from read_unsigned.
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(read_unsigned(*value, c.max), c.expected) << c.text;
  }
}

// Holds the seven required keys and no optional one, because the test below removes each key in
// turn and expects every removal to fail.
const char* const component_text =
    R"({"id":"git","version":"2.0","platform":"windows","architecture":"x86_64","url":"https://h/x.zip",)"
    R"("bytes":5,"sha256":"ab"})";

TEST(ManifestRecords, ReadTheirKeysStrictly) {
  const auto component = read_component(*read_strict_json(component_text));
  ASSERT_TRUE(component);
  EXPECT_EQ(component->id, "git");
  EXPECT_EQ(component->bytes, 5U);
  EXPECT_FALSE(component->publisher);

  // Each required key missing, and each given twice.
  auto object = nlohmann::json::parse(component_text);
  for (const auto& [key, value] : object.items()) {
    auto without = object;
    without.erase(key);
    EXPECT_FALSE(read_component(without)) << key;
    std::string twice = object.dump();
    // A json object cannot hold a key twice, so the second copy is spliced in as text right after
    // the opening brace: for id the text starts {"id":"git", and the original id follows further
    // on.
    twice.insert(1, "\"" + key + "\":" + value.dump() + ",");
    EXPECT_FALSE(read_component(*read_strict_json(twice))) << key;
  }
  // Publisher: optional, null or text; any other kind fails.
  object["publisher"] = nullptr;
  EXPECT_FALSE(read_component(object)->publisher);
  object["publisher"] = "CN=x";
  EXPECT_EQ(read_component(object)->publisher, "CN=x");
  object["publisher"] = 3;
  EXPECT_FALSE(read_component(object));
  // Unknown keys are skipped, whatever they hold.
  object["publisher"] = nullptr;
  // Builds {"a":[1,2]}, an object with an array inside, under a key the record does not know.
  object["comment"] = {{"a", {1, 2}}};
  EXPECT_TRUE(read_component(object));
  // Sizes beyond 64 bits and with a fraction fail.
  object["bytes"] = 1.5;
  EXPECT_FALSE(read_component(object));
}

TEST(ManifestRecords, ReleaseManifestAndEnvelope) {
  const std::string release = std::string(R"({"version":1,"comment":"x","components":[)") + component_text + "]}";
  const auto manifest = read_release_manifest(release);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, 1U);
  ASSERT_EQ(manifest->components.size(), 1U);

  for (const char* text : {
           R"({"version":4294967296,"components":[]})",  // beyond 32 bits
           R"({"version":1.0,"components":[]})",
           R"({"version":1,"components":{}})",
           R"({"version":1})",
           R"({"components":[]})",
           R"({"version":1,"version":1,"components":[]})",
           R"({"version":1,"components":[]} x)",
           R"({"version":1,"components":[{}]})",
           R"([])",
       })
    EXPECT_FALSE(read_release_manifest(text)) << text;
  // 4294967295 is 2^32 - 1, the largest version accepted and one below the first refused text
  // above. An empty component list is no error either.
  EXPECT_TRUE(read_release_manifest(R"({"version":4294967295,"components":[]})"));

  EXPECT_TRUE(read_signed_manifest(R"({"payload":"","signature":"","comment":1})"));
  for (const char* text : {R"({"payload":""})", R"({"payload":"","signature":"","payload":""})",
                           R"({"payload":1,"signature":""})", R"({"payload":"","signature":""}})"})
    EXPECT_FALSE(read_signed_manifest(text)) << text;
}

TEST(ManifestRecords, JsonValueFormCarriesAllEightKeys) {
  ReleaseManifest manifest{1, {Component{"git", "2.0", "windows", "x86_64", "https://h/x", 5, "AB", std::nullopt},
                               Component{"rg", "1", "windows", "x86_64", "https://h/y", 6, "cd", "CN=x"}}};
  const nlohmann::json value = serialize_release_manifest(manifest);
  EXPECT_EQ(value["version"], 1);
  ASSERT_EQ(value["components"].size(), 2U);
  // The seven required keys plus publisher, which is written as null when unset rather than left
  // out.
  EXPECT_EQ(value["components"][0].size(), 8U);
  EXPECT_TRUE(value["components"][0]["publisher"].is_null());
  EXPECT_EQ(value["components"][1]["publisher"], "CN=x");
  EXPECT_EQ(value["components"][0]["sha256"], "AB");
  // The value reads back as the same manifest.
  EXPECT_EQ(read_release_manifest(value.dump()), manifest);
  // Equal manifests give equal values; one changed field does not.
  ReleaseManifest other = manifest;
  EXPECT_EQ(serialize_release_manifest(other), value);
  other.components[1].publisher.reset();
  EXPECT_NE(serialize_release_manifest(other), value);
}

}  // namespace
}  // namespace tv::download
