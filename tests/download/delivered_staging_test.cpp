// Staging of the tool archives delivered in Components/Resources into the offline
// component cache, with a manifest signed by the test key.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "diagnostics/log.hpp"
#include "download/delivered_staging.hpp"
#include "download/lock_file.hpp"
#include "download/manifest_file.hpp"
#include "log_records.hpp"
#include "operation_events.hpp"
#include "scratch_dir.hpp"
#include "sha256_hex.hpp"
#include "test_manifest_settings.hpp"

namespace tv::download {
namespace {

namespace fs = std::filesystem;

// Size and hash are taken from the given bytes, so an archive passes verification only if it holds
// exactly those bytes.
Component component(const std::string& id, const std::string& bytes, const std::string& platform = "windows") {
  return Component{id, "1.0", platform, "x86_64", "https://downloads.test/" + id + ".zip", bytes.size(),
                   test::sha256_hex(bytes), std::nullopt};
}

// The name of a cache entry. The delivered archive adds ".zip" to it and the lock file ".lock", so
// the tests rely on all three sharing this stem.
std::string entry_name(const Component& c) { return c.id + "-" + c.version + "-" + c.sha256; }

class DeliveredStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)test::logged_data_directory();
    test::reset_manifest_settings();
  }
  // The built-in copy set by deliver outlives the fixture, so it is reset afterwards as well, or
  // it would reach tests outside this class.
  void TearDown() override { test::reset_manifest_settings(); }

  [[nodiscard]] fs::path resources() const { return scratch_ / "program" / "Components" / "Resources"; }
  [[nodiscard]] fs::path downloads() const { return scratch_ / "data" / "downloads"; }

  // Delivers the manifest (signed, and the program's built-in copy) and, for each
  // component that has bytes, its archive; gives the manifest as verified.
  ReleaseManifest deliver(const std::vector<Component>& components) {
    const ReleaseManifest manifest{1, components};
    const std::string envelope = test::signed_envelope(serialize_release_manifest(manifest).dump());
    // The program's copy and the delivered file get the same envelope, because staging refuses a
    // delivered manifest that differs from the built-in one.
    test::set_built_in_manifest_copy(envelope);
    fs::create_directories(resources());
    test::write_file(resources() / "runtime.signed.json", envelope);
    // The result has three outcomes: an error, no manifest present, or a verified one. Hence the
    // double check here and the double dereference below.
    const auto verified = read_delivered_manifest(scratch_ / "program");
    EXPECT_TRUE(verified && *verified) << (verified ? "absent" : verified.error());
    // After a failure the unverified manifest is returned so that the caller has a value to go on
    // with. The expectation above has already failed the test.
    return verified && *verified ? **verified : manifest;
  }
  void put_archive(const Component& c, const std::string& bytes) const {
    test::write_file(resources() / (entry_name(c) + ".zip"), bytes);
  }
  [[nodiscard]] std::expected<void, std::string> stage(const ReleaseManifest& manifest) const {
    return stage_delivered_components(scratch_ / "program", scratch_ / "data", manifest);
  }
  // Counts over the whole log file, so a test that compares with an exact number needs a log
  // without earlier records of this kind.
  [[nodiscard]] int missing_archive_records() const {
    int count = 0;
    for (const auto& record : test::read_log(test::logged_data_directory() / "logs" / "operations.jsonl"))
      count += record.stage == "manifest_bundle" && record.outcome == "archive_missing_use_download";
    return count;
  }

  test::ScratchDir scratch_{"tv-staging"};
  const std::string git_bytes_ = "git archive bytes";
  // As long as git_bytes_ (17 bytes), so the two archives differ in content and hash but not in
  // size.
  const std::string rg_bytes_ = "rg archive bytes!";
  const std::string webview_bytes_ = "not a tool";
};

TEST_F(DeliveredStaging, StagesEveryDeliveredToolAndLeavesMissingOnesToTheDownload) {
  const auto git = component("git", git_bytes_), rg = component("rg", rg_bytes_);
  const auto webview = component("webview2-fixed", webview_bytes_);
  const auto manifest = deliver({git, webview, rg});
  put_archive(git, git_bytes_);
  // This archive is delivered on purpose: its absence from the cache below then comes from its
  // being no tool, not from a missing file.
  put_archive(webview, webview_bytes_);
  ASSERT_TRUE(stage(manifest));
  EXPECT_EQ(test::read_file(downloads() / entry_name(git)), git_bytes_);
  EXPECT_TRUE(fs::exists(downloads() / (entry_name(git) + ".lock")));
  EXPECT_FALSE(fs::exists(downloads() / entry_name(rg)));
  EXPECT_FALSE(fs::exists(downloads() / entry_name(webview))) << "only tool components are staged";
  // The one record is for rg, the only tool whose archive was not delivered. A missing archive is
  // logged and does not make staging fail.
  EXPECT_EQ(missing_archive_records(), 1);
  for (const auto& entry : fs::directory_iterator(downloads()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << "no temporary copy left";
}

TEST_F(DeliveredStaging, AVerifiedEntryStaysAndADamagedOneIsReplaced) {
  const auto git = component("git", git_bytes_), rg = component("rg", rg_bytes_);
  const auto manifest = deliver({git, rg});
  put_archive(git, git_bytes_);
  put_archive(rg, rg_bytes_);
  fs::create_directories(downloads());
  test::write_file(downloads() / entry_name(git), git_bytes_);
  // Set a day back so that a rewritten file would show a clearly different time.
  fs::last_write_time(downloads() / entry_name(git), fs::file_time_type::clock::now() - std::chrono::hours(24));
  // Read back instead of reusing the value written, since the file system may store times more
  // coarsely than the clock gives them.
  const auto old_time = fs::last_write_time(downloads() / entry_name(git));
  test::write_file(downloads() / entry_name(rg), "damaged");
  ASSERT_TRUE(stage(manifest));
  EXPECT_EQ(fs::last_write_time(downloads() / entry_name(git)), old_time) << "no copy was made";
  EXPECT_EQ(test::read_file(downloads() / entry_name(rg)), rg_bytes_);
}

TEST_F(DeliveredStaging, AnArchiveThatFailsVerificationChangesNothing) {
  const auto git = component("git", git_bytes_);
  const auto manifest = deliver({git});
  std::string altered = git_bytes_;
  // Changes one letter and keeps the length, so the size still matches and only the hash can
  // reveal it. The file name still carries the expected hash, which therefore must not be taken as
  // proof.
  altered[0] = 'G';
  put_archive(git, altered);
  EXPECT_EQ(stage(manifest), std::unexpected(std::string("下载文件校验失败，请重新下载")));
  EXPECT_FALSE(fs::exists(downloads() / entry_name(git)));
}

TEST_F(DeliveredStaging, ADirectoryOrAHeldLockAtTheEntryStopsStaging) {
  const auto git = component("git", git_bytes_);
  const auto manifest = deliver({git});
  put_archive(git, git_bytes_);
  // A folder where the entry's file belongs must stop staging, not be replaced.
  fs::create_directories(downloads() / entry_name(git));
  EXPECT_EQ(stage(manifest), std::unexpected(std::string("下载路径不是普通文件，已停止写入")));
  // Must go before the next case, or the folder would still be in the way. fs::remove suffices
  // because it is empty.
  fs::remove(downloads() / entry_name(git));

  // The lock is held until the end of the test, so the staging call below meets it even though it
  // runs in the same process.
  const auto held = LockFile::acquire(downloads() / (entry_name(git) + ".lock"));
  ASSERT_TRUE(held);
  EXPECT_EQ(stage(manifest), std::unexpected(std::string("该组件正在下载，请稍后重试")));
  EXPECT_FALSE(fs::exists(downloads() / entry_name(git)));
}

TEST_F(DeliveredStaging, TheManifestMustMatchAndNameEachToolOnce) {
  const auto git = component("git", git_bytes_);
  auto manifest = deliver({git, component("rg", rg_bytes_)});
  put_archive(git, git_bytes_);
  // Only the caller's manifest loses a component. The delivered file still has both, so the two no
  // longer agree.
  manifest.components.pop_back();
  EXPECT_EQ(stage(manifest), std::unexpected(std::string("随包资源清单与已验证清单不一致")));

  // Two windows components share the id "git" with different hashes, so neither could be chosen
  // over the other. The third is for another platform.
  const auto twice = deliver({git, component("git", rg_bytes_), component("git", rg_bytes_, "linux")});
  EXPECT_EQ(stage(twice), std::unexpected(std::string("随包清单包含重复的本机工具")));
  // The archive for git is present and could have been copied, so the missing folder shows that
  // both refusals came before any staging.
  EXPECT_FALSE(fs::exists(downloads())) << "before any file is touched";

  // Edited after the workflow read it: the second read refuses it.
  const auto edited = deliver({git});
  // The new envelope is signed with the test key too, so its signature holds. It is refused
  // because it differs from the built-in copy, which deliver set and this line leaves alone.
  test::write_file(resources() / "runtime.signed.json", test::signed_envelope(R"({"version":1,"components":[]})"));
  EXPECT_EQ(stage(edited), std::unexpected(std::string("资源清单与当前助手版本不匹配，请重新下载完整助手")));

  // The manifest passed next is the one with the repeated tool, yet the missing folder is what
  // gets reported, so that check comes first.
  fs::remove_all(scratch_ / "program" / "Components");
  EXPECT_EQ(stage(twice), std::unexpected(std::string("随包资源目录缺失")));
}

}  // namespace
}  // namespace tv::download
