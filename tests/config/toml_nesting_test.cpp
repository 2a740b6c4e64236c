// The nesting bound of TOML text read from outside: every way of going deeper
// counts, and what only looks deep (inside strings and comments) does not.
#include <gtest/gtest.h>

#include <string>

#include "config/toml_nesting.hpp"

namespace {

using tv::config::TomlNesting;
using tv::config::toml_nesting;

// Levels add up along the path to a value: "[a.b]" with "c.d" is 2 + 2 = 4, too deep for three. A
// double-bracket header costs one more than its key parts, so "[[a.b]]" with "c" is also 4. A new
// header starts the count again.
TEST(TomlNesting, CountsKeysHeadersArraysAndInlineTablesAgainstTheLimit) {
  struct Case {
    std::string text;
    TomlNesting at_three;  // with a limit of three levels
  };
  // Each array bracket adds a level, while an inline table adds the parts of its keys: "a = { b.c
  // = { d = 1 } }" is 4. In the row with five closing single quotes, the first two belong to the
  // string and the last three end it.
  const Case cases[] = {
      {"a.b.c = 1\n", TomlNesting::within},
      {"a.b.c.d = 1\n", TomlNesting::too_deep},
      {"a . \"b.c\" . 'd' = 1\n", TomlNesting::within},
      {"[a.b]\nc = 1\n", TomlNesting::within},
      {"[a.b]\nc.d = 1\n", TomlNesting::too_deep},
      {"[a.b.c]\n[d]\ne.f = 1\n", TomlNesting::within},
      {"[[a.b]]\nc = 1\n", TomlNesting::too_deep},
      {"[[a]]\nb = 1\n", TomlNesting::within},
      {"[a.b.c.d]\n", TomlNesting::too_deep},
      {"a = [[1]]\n", TomlNesting::within},
      {"a = [[[1]]]\n", TomlNesting::too_deep},
      {"a = { b = { c = 1 } }\n", TomlNesting::within},
      {"a = { b.c = { d = 1 } }\n", TomlNesting::too_deep},
      {"a = [ # ]]]]\n  1, \"[[[[\", '{{{{',\n]\n", TomlNesting::within},
      {"a = \"\"\"\n[[[[x.y.z.w]]]]\n\\\"\"\"\" # \"\"\"\n", TomlNesting::within},
      {"a = '''x.y.z.w = [[[['''''\n", TomlNesting::within},
      {"# a.b.c.d = 1\r\nb = 1979-05-27 07:32:00.5Z # [[[[\r\n", TomlNesting::within},
      {"\xEF\xBB\xBF" "a = 1\n", TomlNesting::within},
      {"a = \n", TomlNesting::malformed},
      {"a = \"open\n", TomlNesting::malformed},
      {"[a\n", TomlNesting::malformed},
      {"[\x01", TomlNesting::malformed},
      {"\xEF\xBA\xBF", TomlNesting::malformed},
      {"a = 1 b = 2\n", TomlNesting::malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_nesting(c.text, 3), c.at_three) << c.text;
}

TEST(TomlNesting, StopsAtTheDefaultLimitOnHugeKeysAndHeaders) {
  // The key already holds its first part, so the loop starts at 1 and ends with 20,000 parts.
  std::string key = "a";
  for (int i = 1; i < 20000; ++i) key += ".a";
  EXPECT_EQ(toml_nesting(key + " = 1\n"), TomlNesting::too_deep);
  EXPECT_EQ(toml_nesting("[" + key + "]\n"), TomlNesting::too_deep);
  // None of these arrays is closed, yet the answer is too_deep and not malformed: the limit is met
  // before the missing ends are.
  EXPECT_EQ(toml_nesting("a = " + std::string(100000, '[')), TomlNesting::too_deep);
  // Right at the limit is still fine.
  std::string deepest = "a";
  // Builds exactly max_toml_nesting parts; the limit itself is allowed.
  for (std::size_t i = 1; i < tv::config::max_toml_nesting; ++i) deepest += ".a";
  EXPECT_EQ(toml_nesting(deepest + " = 1\n"), TomlNesting::within);
}

}  // namespace
