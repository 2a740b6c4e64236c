// The loopback host's per-run key from the operating system's generator.
#include <gtest/gtest.h>

#include "shell/loopback_host.hpp"

namespace {

TEST(RunKey, Is43UrlSafeCharactersAndNewEachTime) {
  const auto first = tv::shell::make_run_key();
  const auto second = tv::shell::make_run_key();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  for (const auto& key : {*first, *second}) {
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_NE(*first, *second);
}

}  // namespace
