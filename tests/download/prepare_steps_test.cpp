// The workflow's manifest steps bound to the program's own operations: without a
// Components folder beside the program the built-in copy is verified with the
// built-in key and used; a built-in copy that does not verify stops the run with
// its text.
#include <gtest/gtest.h>

#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "diagnostics/paths.hpp"
#include "download/prepare_steps.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "test_manifest_settings.hpp"

namespace tv::download {
namespace {

class PrepareSteps : public ::testing::Test {
 protected:
  void SetUp() override { diagnostics::init_log_context(data_.path()); }
  void TearDown() override { test::reset_manifest_settings(); }
  std::vector<std::string> records_of(const std::string& operation_id) const {
    std::vector<std::string> lines;
    for (const auto& r : test::read_log(data_.path() / "logs" / "operations.jsonl"))
      if (r.operation_id == operation_id && r.stage.starts_with("manifest_")) lines.push_back(r.stage + " " + r.outcome);
    return lines;
  }
  test::ScratchDir data_{"tv-prepare-steps"};
};

TEST_F(PrepareSteps, WithoutADeliveredCopyTheBuiltInManifestIsVerifiedAndUsed) {
  auto steps = program_prepare_steps({});
  ASSERT_TRUE(diagnostics::running_executable());
  // A program folder on drive C: without Components (the test program itself lies
  // on Wine's Z: drive, whose root reads as a reparse point).
  const auto folder = data_.path() / "program";
  std::filesystem::create_directories(folder);
  steps.executable_path = [folder] { return std::optional(folder / "tessarin-velowyn.exe"); };
  std::string operation_id;
  const auto manifest = diagnostics::with_operation_scope("companion_prepare_environment", [&] {
    operation_id = diagnostics::current_operation_scope()->operation_id;
    return obtain_resource_manifest(steps);
  });
  ASSERT_TRUE(manifest) << manifest.error();
  // The test build's copy pins git 2.0.0 and rg 1.0.0.
  ASSERT_EQ(manifest->components.size(), 2u);
  EXPECT_EQ(manifest->components[0].id + " " + manifest->components[0].version, "git 2.0.0");
  EXPECT_EQ(manifest->components[1].id + " " + manifest->components[1].version, "rg 1.0.0");
  EXPECT_EQ(records_of(operation_id), (std::vector<std::string>{"manifest_bundle started",
                                                               "manifest_release_snapshot verified_main_site_download"}));
}

TEST_F(PrepareSteps, ABuiltInCopyThatDoesNotVerifyEndsTheStepWithItsText) {
  std::string copy(test::test_manifest_copy());
  // One signature character changed into another base64 letter, so that the
  // signature still decodes (the key and signature differ per build) and only its
  // verification can fail.
  char& changed = copy[copy.find("\"signature\"") + 14];
  changed = changed == 'A' ? 'B' : 'A';
  test::set_built_in_manifest_copy(copy);
  auto steps = program_prepare_steps({});
  const auto folder = data_.path() / "program";
  std::filesystem::create_directories(folder);
  steps.executable_path = [folder] { return std::optional(folder / "tessarin-velowyn.exe"); };
  const auto manifest = obtain_resource_manifest(steps);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), "下载清单签名校验失败");
}

}  // namespace
}  // namespace tv::download
