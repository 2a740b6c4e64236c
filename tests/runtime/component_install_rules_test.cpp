// The name and size rules of the component installation.
#include <gtest/gtest.h>

#include "runtime/component_install.hpp"

namespace tv::runtime {
namespace {

// Checks the limit on extracted bytes, the names accepted for a tool and its version, and the
// directory name made from a version and a number.
TEST(ComponentInstallRules, ExtractionLimitIsThirtyTimesTheSizeUpToEightGibibytes) {
  constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
  EXPECT_EQ(extraction_limit(100), 3000u);
  // Thirty times 1 GiB is 30 GiB, so the cap applies.
  EXPECT_EQ(extraction_limit(gib), 8 * gib);
  EXPECT_EQ(extraction_limit(~0ull), 8 * gib) << "an overflowing product counts as the cap";
}

TEST(ComponentInstallRules, NamesOfVersionDirectories) {
  EXPECT_TRUE(valid_install_name("git", "2.45.1_windows-1"));
  for (const char* version : {"", "..", "1..2", "a/b", "a\\b", "1 0", "v:1"}) EXPECT_FALSE(valid_install_name("git", version)) << version;
  EXPECT_FALSE(valid_install_name("Git", "1"));
  // The number becomes 16 lower-case hex digits, padded with zeros.
  EXPECT_EQ(version_directory_name("2.45", 0xab), L"2.45-00000000000000ab");
  EXPECT_EQ(version_directory_name("1", ~0ull), L"1-ffffffffffffffff");
}

}  // namespace
}  // namespace tv::runtime
