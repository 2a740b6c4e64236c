/*
 * Checks the rules for repeating a file step: how long to wait after a failed attempt, which
 * errors allow another one, and how an error is worded for an event. The tests call the functions
 * directly with chosen system codes. The retry rule gets the source's read-only state through a
 * callback, so the tests can also count how often it is asked for.
 */
#include <gtest/gtest.h>

#include "config/file_step_rules.hpp"

namespace {

using tv::config::file_step_may_retry;
using tv::diagnostics::custom_error;
using tv::diagnostics::IoErrorKind;
using tv::diagnostics::os_error;

TEST(FileStepRules, WaitsAfterAttemptsOneToFive) {
  std::chrono::milliseconds total{0};
  const long expected[] = {50, 100, 200, 400, 800};
  // Attempts count from 1, so attempt n is compared with entry n - 1; the wait doubles each time
  // from 50 ms.
  for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(tv::config::file_step_wait(attempt).count(), expected[attempt - 1]);
    total += tv::config::file_step_wait(attempt);
  }
  EXPECT_EQ(total.count(), 1550);
}

TEST(FileStepRules, RetryOnlySharingLockAndAccessDeniedOnAWritableSourceBeforeTheSixthAttempt) {
  int asked = 0;
  const auto writable = [&]() -> std::optional<bool> { ++asked; return false; };
  const auto readonly = [&]() -> std::optional<bool> { ++asked; return true; };
  const auto unreadable = [&]() -> std::optional<bool> { ++asked; return std::nullopt; };

  for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_TRUE(file_step_may_retry(attempt, os_error(32), readonly));
    EXPECT_TRUE(file_step_may_retry(attempt, os_error(33), readonly));
    EXPECT_TRUE(file_step_may_retry(attempt, os_error(5), writable));
  }
  // Codes 32 and 33 pass without using the callback, so 15 calls to the rule ask only 5 times.
  EXPECT_EQ(asked, 5) << "the source is looked at only for access denied";
  EXPECT_FALSE(file_step_may_retry(6, os_error(32), writable));
  EXPECT_FALSE(file_step_may_retry(6, os_error(5), writable));
  EXPECT_FALSE(file_step_may_retry(1, os_error(5), readonly));
  // A state that can't be read counts like a read-only one: no repeat.
  EXPECT_FALSE(file_step_may_retry(1, os_error(5), unreadable));
  EXPECT_FALSE(file_step_may_retry(1, os_error(183), writable));
  EXPECT_FALSE(file_step_may_retry(1, os_error(2), writable));
  EXPECT_FALSE(file_step_may_retry(1, custom_error(IoErrorKind::InvalidData, "contents differ"), writable));
  EXPECT_FALSE(file_step_may_retry(1, custom_error(IoErrorKind::InvalidInput, "directory"), writable));
}

TEST(FileStepRules, DetailedKindCarriesTheNtStatus) {
  EXPECT_EQ(tv::config::hex32(32), "0x00000020");
  // The cast keeps the bits, so a status that is negative as a signed number must still print as
  // eight hex digits.
  EXPECT_EQ(tv::config::hex32(static_cast<std::int32_t>(0xC0000035u)), "0xC0000035");
  EXPECT_EQ(tv::config::detailed_error_kind(os_error(183), static_cast<std::int32_t>(0xC0000035u)),
            "AlreadyExists; NTSTATUS=0xC0000035");
  EXPECT_EQ(tv::config::detailed_error_kind(os_error(32), std::nullopt), "Uncategorized");
}

}  // namespace
