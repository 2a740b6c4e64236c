// The TOML library as this build mends it (cmake/TomlFixes.cmake): texts that
// reached undefined behaviour or a failed assertion inside it are parse errors.
// The host build runs this with assertions and the undefined-behaviour sanitizer.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>

namespace {

TEST(TomlLibrary, RefusesWhatOnceReachedUndefinedBehaviourOrAnAssertion) {
  const std::string texts[] = {
      "\xEF\xBA\xBF",        // U+FEBF, outside the white-space table's ranges
      "a = 1\n\xEF\xBA\xBF",  // the same after a key
      "\x5B\x01",            // a table header of U+0001
      "a = [1, }]\n",        // a closing brace where an array value belongs
      "a = [1979-05-27 0]\n",  // a date, a blank, a digit, then the array's end
      "i=1979-05-27t:",        // a date and its time separator, then no digit
  };
  for (const auto& text : texts) EXPECT_FALSE(toml::parse(text)) << text;
  // What is TOML still reads.
  EXPECT_TRUE(toml::parse("a = \"\xEF\xBA\xBF\"\n[b]\nc = [1, {d = 2}]\nd = [1979-05-27 07:32:00Z, 1979-05-27]\n"));
}

}  // namespace
