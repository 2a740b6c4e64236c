/*
 * Checks the decisions behind an atomic write without touching a file: whether a failed
 * replacement is tried again, how long to pause first, and whether the temporary survives the
 * failure. An access-denied verdict is only provisional and is settled by a second question about
 * the target's attributes. The last test fixes the exact texts built for names, access list and
 * errors.
 */
#include <gtest/gtest.h>

#include "atomic/atomic_write_rules.hpp"

namespace tv::atomic {
namespace {

TEST(AtomicWriteRules, ReplacementRetriesOnlySharingLockAndWritableAccessDenied) {
  struct Case {
    std::optional<std::int32_t> code;
    std::uint32_t attempt;
    ReplaceVerdict verdict;
  };
  // Codes 32 and 33 are Windows' sharing and lock violations, 5 is access denied. The attempt
  // counts from 1, so 5 may still be retried and 6 may not.
  const Case cases[] = {
      {32, 1, ReplaceVerdict::retry},
      {33, 5, ReplaceVerdict::retry},
      {32, 6, ReplaceVerdict::fail},  // the sixth attempt is the last
      {5, 1, ReplaceVerdict::retry_if_not_readonly},
      {5, 6, ReplaceVerdict::fail},
      {2, 1, ReplaceVerdict::fail},
      {1176, 1, ReplaceVerdict::fail},
      {std::nullopt, 1, ReplaceVerdict::fail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_verdict(c.code, c.attempt), c.verdict) << "code " << c.code.value_or(-1) << " attempt " << c.attempt;

  EXPECT_TRUE(retry_after_access_denied(0x20u));
  EXPECT_FALSE(retry_after_access_denied(0x21u));  // read-only
  // Attributes that could not be read count against a retry.
  EXPECT_FALSE(retry_after_access_denied(std::nullopt));
}

TEST(AtomicWriteRules, PausesDoubleFrom50msAndTotal1550ms) {
  std::chrono::milliseconds total{0};
  const long long expected[] = {50, 100, 200, 400, 800};
  // The pause is 50 ms doubled for each earlier attempt, so attempt 4 waits 50 * 8 = 400. Five
  // pauses separate six attempts.
  for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(replace_retry_delay(attempt).count(), expected[attempt - 1]);
    total += replace_retry_delay(attempt);
  }
  EXPECT_EQ(total.count(), 1550);
}

// With these two codes ReplaceFileW stopped partway, when the target may already be gone; deleting
// the temporary could then lose the new contents too.
TEST(AtomicWriteRules, OnlyCodes1176And1177KeepTheTemporary) {
  EXPECT_TRUE(replace_failure_keeps_temporary(1176));
  EXPECT_TRUE(replace_failure_keeps_temporary(1177));
  EXPECT_FALSE(replace_failure_keeps_temporary(1175));
  EXPECT_FALSE(replace_failure_keeps_temporary(32));
  EXPECT_FALSE(replace_failure_keeps_temporary(std::nullopt));
}

TEST(AtomicWriteRules, NamesAccessListAndErrorText) {
  EXPECT_EQ(temporary_file_name("config.toml", 4242, 1700000000123456789ULL, 7),
            "config.toml.tmp.4242.1700000000123456789.7");
  EXPECT_EQ(private_access_sddl("S-1-5-21-1-2-3-1001"), "D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)");
  EXPECT_EQ(failed_stage_text("replace_file", "C:\\数据\\a.json", "Access is denied. (os error 5)", 1),
            "replace_file失败：C:\\数据\\a.json（Access is denied. (os error 5)；尝试 1 次）");
}

}  // namespace
}  // namespace tv::atomic
