// The manifest delivered in Components/Resources beside the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "download/manifest_file.hpp"
#include "other_process_hold.hpp"
#include "scratch_dir.hpp"
#include "test_manifest_settings.hpp"
#include "unix_link.hpp"

namespace tv::download {
namespace {

namespace fs = std::filesystem;

class DeliveredManifest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_manifest_settings(); }
  fs::path resources() const { return program_ / "Components" / "Resources"; }
  fs::path file() const { return resources() / "runtime.signed.json"; }
  void deliver(const std::string& bytes) const {
    fs::create_directories(resources());
    test::write_file(file(), bytes);
  }
  std::string failure() const {
    const auto result = read_delivered_manifest(program_);
    if (!result) return result.error();
    return *result ? "manifest" : "absent";
  }

  test::ScratchDir scratch_;
  fs::path program_ = scratch_.path();
};

TEST_F(DeliveredManifest, AbsentWithoutTheResourcesFolder) {
  EXPECT_EQ(failure(), "absent");
  fs::create_directories(program_ / "Components");
  EXPECT_EQ(failure(), "absent");
}

TEST_F(DeliveredManifest, FolderWithoutTheFileFailsThePathCheck) {
  fs::create_directories(resources());
  EXPECT_EQ(failure(), "无法读取离线资源路径");
  fs::create_directories(file());
  EXPECT_EQ(failure(), "离线资源包含链接、重解析点或非普通文件");
}

TEST_F(DeliveredManifest, ReadsAndVerifiesTheSameCopy) {
  deliver(std::string(test::test_manifest_copy()));
  const auto result = read_delivered_manifest(program_);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  ASSERT_EQ((*result)->components.size(), 2U);
  EXPECT_EQ((*result)->components[0].id, "git");
}

TEST_F(DeliveredManifest, RefusesEveryOtherCopy) {
  std::string crlf(test::test_manifest_copy());
  crlf.insert(crlf.size() - 1, "\r");
  deliver(crlf);
  EXPECT_EQ(failure(), "资源清单与当前助手版本不匹配，请重新下载完整助手");

  // A copy that verifies on its own is still refused when it is not the built-in one.
  deliver(test::signed_envelope(R"({"version":1,"components":[]})"));
  EXPECT_EQ(failure(), "资源清单与当前助手版本不匹配，请重新下载完整助手");

  const std::string size_failure = "随包资源清单大小无效";
  deliver("");
  EXPECT_EQ(failure(), size_failure);
  deliver(std::string(2 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(failure(), size_failure);
  // Exactly 2 MiB passes the size rule and reaches the comparison.
  deliver(std::string(2 * 1024 * 1024, ' '));
  EXPECT_EQ(failure(), "资源清单与当前助手版本不匹配，请重新下载完整助手");
  // A built-in copy of 2 MiB that is no envelope: read whole, then refused as such.
  test::set_built_in_manifest_copy(std::string(2 * 1024 * 1024, ' '));
  EXPECT_EQ(failure(), "随包资源清单格式无效");
}

TEST_F(DeliveredManifest, FileThatCannotBeOpenedIsNotRead) {
  deliver(std::string(test::test_manifest_copy()));
  const test::OtherProcessHold hold(L"exclusive", file());
  EXPECT_EQ(failure(), "无法读取随包资源清单");
}

TEST_F(DeliveredManifest, ChecksTheProgramFolderAndTheResourcesPath) {
  EXPECT_EQ(read_delivered_manifest("relative\\folder").error(), "离线资源路径无效");
  EXPECT_EQ(read_delivered_manifest(program_ / ".." / program_.filename()).error(), "离线资源路径无效");

  // Components/Resources as a link to a folder holding the right copy.
  const test::ScratchDir elsewhere;
  test::write_file(elsewhere / "runtime.signed.json", std::string(test::test_manifest_copy()));
  fs::create_directories(program_ / "Components");
  const test::UnixLink link(elsewhere.path(), resources());
  EXPECT_EQ(failure(), "离线资源包含链接、重解析点或非普通文件");
}

}  // namespace
}  // namespace tv::download
