/*
 * Checks that plan_connection_files gives each file, in the order passed, a target in the home
 * folder and a backup and a staged copy beside it. Both extra names carry the same token.
 */
#include <gtest/gtest.h>

#include "config_move/rename_sibling.hpp"

namespace tv::config_move {
namespace {

TEST(ConnectionPlan, BackupAndStagedCopyBesideEachTargetInOrder) {
  const std::filesystem::path home = std::filesystem::path("home") / ".codex";
  const std::string token = "T0k-en_0123456789012345678901234567890123456";
  std::vector<PlannedFile> files;
  files.push_back({"config.toml", diagnostics::SecretText("model = \"m\"\n")});
  files.push_back({"auth.json", diagnostics::SecretText("{}")});
  auto plan = plan_connection_files(home, token, std::move(files));
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].target, home / "config.toml");
  // The two names differ in form as well: ".bak-" before the token for the backup, ".tmp." for the
  // staged copy.
  EXPECT_EQ(plan[0].backup, home / ("config.toml.bak-" + token));
  EXPECT_EQ(plan[0].temp, home / ("config.toml.tmp." + token));
  EXPECT_EQ(plan[0].contents.view(), "model = \"m\"\n");
  EXPECT_EQ(plan[1].target, home / "auth.json");
  EXPECT_EQ(plan[1].backup.filename(), "auth.json.bak-" + token);
  EXPECT_EQ(plan[1].temp.parent_path(), home);
  // A new plan has no step marked as done.
  for (const auto& entry : plan) {
    EXPECT_FALSE(entry.backed_up);
    EXPECT_FALSE(entry.enabled);
  }
  // No files give an empty plan, not an error.
  EXPECT_TRUE(plan_connection_files(home, token, {}).empty());
}

}  // namespace
}  // namespace tv::config_move
