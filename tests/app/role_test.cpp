/*
 * Checks that choose_role goes by the first argument alone, compared whole and case-sensitively,
 * that everything else, no arguments included, means the application, and the word given for each
 * role.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "app/role.hpp"

namespace {

using tv::app::Role;

TEST(Role, OnlyTheExactWorkerArgumentChoosesTheWorker) {
  struct Case {
    std::vector<std::wstring_view> arguments;
    Role expected;
  };
  const Case cases[] = {
      {{}, Role::application},
      {{L"--installation-worker", L"pipe", L"nonce", L"12", L"S-1-5"}, Role::installation_worker},
      {{L"--installation-worker"}, Role::installation_worker},
      {{L"--Installation-Worker"}, Role::application},
      {{L"--installation-worker2"}, Role::application},
      {{L"x", L"--installation-worker"}, Role::application},
  };
  // For the empty case data() may be null, so the count has to be looked at before an argument is
  // read.
  for (const auto& c : cases) EXPECT_EQ(tv::app::choose_role(c.arguments.data(), c.arguments.size()), c.expected);
  EXPECT_EQ(tv::app::role_word(Role::installation_worker), "installation_worker");
  EXPECT_EQ(tv::app::role_word(Role::application), "application");
}

}  // namespace
