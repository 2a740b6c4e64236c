// The mirror's files in `installers`: the completed package found again (or not),
// the reset of the completion record under its lock, hashing and the reporters.
#include <gtest/gtest.h>

#include <filesystem>

#include "diagnostics/log.hpp"
#include "download/crypto.hpp"
#include "log_records.hpp"
#include "mirror/mirror_files.hpp"
#include "mirror/records.hpp"
#include "other_process_hold.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace tv::mirror {
namespace {

namespace fs = std::filesystem;

// Uses the program's own Sha256, so the tests here show which bytes are hashed, not that the
// algorithm is right.
std::string digest_of(const std::string& bytes) {
  download::Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

// Starts from a state in which the lookup succeeds: a package named after its digest and a record
// with that digest and size. Each check then spoils one part, so a failed lookup has one known
// cause.
class CompletedInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(installers_);
    // The pattern repeats every 253 bytes, which does not line up with buffers sized in powers of
    // two, so a block read twice or left out would change the digest.
    for (int i = 0; i < 100000; ++i) package_ += static_cast<char>(i % 253);
    sha256_ = digest_of(package_);
    test::write_file(installers_ / completed_package_name(sha256_), package_);
    write_record(write_complete({sha256_, package_.size()}));
  }
  void write_record(const std::string& text) const { test::write_file(record_, text); }
  // Drops the path and the size. Tests that care about them call the lookup directly.
  [[nodiscard]] bool found() const { return find_completed_installer(installers_, record_).has_value(); }

  test::ScratchDir data_;
  // The initialisers build on one another, so data_, installers_ and record_ have to stay in this
  // order.
  fs::path installers_ = data_ / "installers";
  fs::path record_ = installers_ / completion_record_name;
  std::string package_;
  std::string sha256_;
};

TEST_F(CompletedInstaller, FoundWhenPresentAndIntact) {
  const auto found_package = find_completed_installer(installers_, record_);
  ASSERT_TRUE(found_package);
  EXPECT_EQ(found_package->path, installers_ / completed_package_name(sha256_));
  EXPECT_EQ(found_package->bytes, package_.size());
}

// Walks through the lookup's checks in order. Each stage keeps everything before it valid, since
// an earlier failure would hide the check that is meant to fail.
TEST_F(CompletedInstaller, NoneAtEveryFailingStep) {
  const std::string good = write_complete({sha256_, package_.size()});
  // Step 1: the record is a directory or a link.
  fs::remove(record_);
  fs::create_directory(record_);
  EXPECT_FALSE(found());
  // Removing the directory leaves no record at all, which is the case the next check needs.
  fs::remove(record_);
  // Step 2: missing, or larger than 4096 bytes even with valid content.
  EXPECT_FALSE(found());
  // Blanks after a JSON value are allowed, so the text still parses and only its length of 4097
  // bytes is wrong.
  write_record(good + std::string(4097 - good.size(), ' '));
  EXPECT_FALSE(found());
  // Exactly 4096 bytes are still accepted, which fixes the limit from the other side.
  write_record(good + std::string(4096 - good.size(), ' '));
  EXPECT_TRUE(found());
  // Step 3: not a Complete.
  for (const std::string& text : {std::string("{}"), std::string("not json"), good.substr(0, good.size() - 1)}) {
    // The last of the three texts is the good record without its closing brace, as a write that
    // was cut short would leave it.
    write_record(text);
    EXPECT_FALSE(found()) << text;
  }
  // Step 4: size out of range, digest not lower-case hexadecimal.
  std::string upper = sha256_;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Where file names ignore case, the upper-case digest would still find the package, so
  // the form of the digest has to be checked itself.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The four records have a size of zero, a size one byte over 2 GiB, an upper-case digest, and a
  // digest of 63 characters.
  for (const Complete& bad : {Complete{sha256_, 0}, Complete{sha256_, 2147483649ULL}, Complete{upper, package_.size()},
                              Complete{sha256_.substr(1), package_.size()}}) {
    write_record(write_complete(bad));
    EXPECT_FALSE(found()) << bad.sha256 << " " << bad.bytes;
  }
  // Puts the valid record back and proves that it works, so the failures below come from the
  // package alone.
  write_record(good);
  ASSERT_TRUE(found());

  const fs::path package = installers_ / completed_package_name(sha256_);
  // Step 6: the package resized, or a directory in its place.
  test::write_file(package, package_ + "x");
  // One byte more than the record says, so the recorded size no longer fits.
  EXPECT_FALSE(found());
  fs::remove(package);
  EXPECT_FALSE(found());
  fs::create_directory(package);
  EXPECT_FALSE(found());
  fs::remove(package);
  // Step 7: same size, one byte changed.
  std::string changed = package_;
  // Flipping one bit changes the byte whatever its value and keeps the length at 100000, so only
  // the hash can notice.
  changed[50000] ^= 0x40;
  test::write_file(package, changed);
  EXPECT_FALSE(found());
}

TEST_F(CompletedInstaller, LinksAreNeverFollowed) {
  const test::ScratchDir elsewhere;
  fs::create_directory(elsewhere / "dir");
  // The link takes the place of the record, so the plain file has to go first.
  fs::remove(record_);
  const test::UnixLink link(elsewhere / "dir", record_);
  EXPECT_EQ(check_mirror_file_path(record_).error(), "下载路径不是普通文件");
  EXPECT_FALSE(found());
}

// An absent path is accepted because the first download has no files yet. Something that exists
// has to be a plain file.
TEST(MirrorFilePath, AcceptsAbsentAndPlainFiles) {
  const test::ScratchDir scratch;
  EXPECT_TRUE(check_mirror_file_path(scratch / "absent"));
  test::write_file(scratch / "file", "x");
  EXPECT_TRUE(check_mirror_file_path(scratch / "file"));
  EXPECT_EQ(check_mirror_file_path(scratch.path()).error(), "下载路径不是普通文件");
}

TEST(HashInstallerFile, DigestsTheWholeFile) {
  const test::ScratchDir scratch;
  std::string bytes;
  // 131073 bytes are two blocks of 65536 and one byte more, so a reader using such blocks has to
  // include a last read of a single byte.
  for (int i = 0; i < 2 * 65536 + 1; ++i) bytes += static_cast<char>(i * 7 % 256);
  test::write_file(scratch / "p.msix", bytes);
  EXPECT_EQ(hash_installer_file(scratch / "p.msix"), digest_of(bytes));
  test::write_file(scratch / "empty.msix", "");
  // An empty file is not an error here: it gives the digest of no bytes. Refusing a size of zero
  // is left to the lookup.
  EXPECT_EQ(hash_installer_file(scratch / "empty.msix"), digest_of(""));
  EXPECT_EQ(hash_installer_file(scratch / "absent.msix").error(), "无法读取安装包");
  // A directory opens for reading nowhere: also an open failure.
  EXPECT_EQ(hash_installer_file(scratch.path()).error(), "无法读取安装包");
}

// The record and the package name agree on the digest, but the seven bytes in the package match
// neither that digest nor the recorded size of 10. The reset still succeeds, so it does not depend
// on the package being valid.
class ResetMirrorCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(installers_);
    test::write_file(record_, write_complete({std::string(64, 'a'), 10}));
    test::write_file(package_, "package");
  }
  test::ScratchDir data_;
  fs::path installers_ = data_ / "installers";
  fs::path record_ = installers_ / completion_record_name;
  fs::path package_ = installers_ / completed_package_name(std::string(64, 'a'));
};

// The text {} is valid JSON but lacks both required keys, so the lookup rejects it and the package
// stops counting as completed without being deleted.
TEST_F(ResetMirrorCompletion, LeavesExactlyTheTwoCharactersAndThePackage) {
  ASSERT_TRUE(reset_mirror_completion(data_.path()));
  EXPECT_EQ(test::read_file(record_), "{}");
  EXPECT_TRUE(fs::exists(package_));
  // The lock file stays on disk after the reset; what ends is the hold on it, as the second reset
  // shows.
  EXPECT_TRUE(fs::exists(installers_ / lock_file_name));
  EXPECT_FALSE(find_completed_installer(installers_, record_));
  // The lock was released: a second reset succeeds.
  EXPECT_TRUE(reset_mirror_completion(data_.path()));
}

TEST_F(ResetMirrorCompletion, RefusesWhileAnotherProcessHoldsTheLock) {
  const std::string before = test::read_file(record_);
  {
    const test::OtherProcessHold download(L"lock", installers_ / lock_file_name);
    EXPECT_EQ(reset_mirror_completion(data_.path()).error(), "安装包正在处理，请稍后重试");
    // The refusal comes before the record is touched, so a running download keeps its completion
    // state.
    EXPECT_EQ(test::read_file(record_), before);
  }
  EXPECT_TRUE(reset_mirror_completion(data_.path()));
}

TEST_F(ResetMirrorCompletion, RefusesADirectoryInPlaceOfTheRecordOrLock) {
  fs::remove(record_);
  fs::create_directory(record_);
  EXPECT_EQ(reset_mirror_completion(data_.path()).error(), "下载路径不是普通文件");
  // With the record gone its path is acceptable again, which leaves the directory at the lock's
  // path as the only cause of the second refusal.
  fs::remove(record_);
  fs::create_directory(installers_ / lock_file_name);
  EXPECT_EQ(reset_mirror_completion(data_.path()).error(), "下载路径不是普通文件");
}

TEST_F(ResetMirrorCompletion, GivesTheManagedDirectorysText) {
  // A plain file now has the name of the directory, so the reset has to fail with the directory's
  // own text before it gets to the lock or the record.
  fs::remove_all(installers_);
  test::write_file(installers_, "a file where the directory belongs");
  EXPECT_EQ(reset_mirror_completion(data_.path()).error(), "托管目录包含链接、重解析点或非目录项");
}

// The process's log goes to one folder for the whole test program.
const fs::path& log_folder() {
  static const test::ScratchDir data("tv-mirror-log");
  // The comma expression makes the call part of a static initialiser, so it runs once however
  // often this function is called. It uses data, which therefore has to be declared before it.
  static const bool ready = (diagnostics::init_log_context(data.path()), true);
  (void)ready;
  return data.path();
}

std::vector<diagnostics::Event> records_of(std::string_view stage) {
  std::vector<diagnostics::Event> found;
  // The log grows over the whole run of the program, so a caller that counts records depends on no
  // other test logging the same stage.
  for (auto& record : test::read_log(log_folder() / "logs" / "operations.jsonl"))
    if (record.stage == stage) found.push_back(std::move(record));
  return found;
}

// Every reporter has the same contract: without an error it returns nothing and logs nothing, and
// with one it logs a single failed record under its stage and returns the text for the user.
TEST(MirrorReporters, LogTheStepAndGiveItsTextOnlyOnError) {
  using Reporter = std::optional<std::string> (*)(const std::optional<diagnostics::IoError>&);
  struct Case {
    Reporter reporter;
    const char* stage;
    const char* text;
  };
  const Case cases[] = {
      {mirror_activate_failed, "mirror_activate", "无法完成安装包下载"},
      {mirror_cache_cleanup_failed, "mirror_cache_cleanup", "无法清理重复下载文件"},
      {mirror_file_sync_failed, "mirror_file_sync", "无法重置下载文件"},
      {mirror_file_open_failed, "mirror_file_open", "无法保存镜像安装包"},
      {mirror_disk_space_failed, "mirror_disk_space", "无法检查剩余磁盘空间"},
      {mirror_cache_repair_failed, "mirror_cache_repair", "无法修复损坏的安装包缓存"},
  };
  log_folder();
  for (const Case& c : cases) {
    EXPECT_FALSE(c.reporter(std::nullopt)) << c.stage;
    // Checked before the failing call, so the single record found afterwards is known to come from
    // that call.
    EXPECT_TRUE(records_of(c.stage).empty()) << c.stage;
    EXPECT_EQ(c.reporter(diagnostics::os_error(112)), c.text);
    const auto records = records_of(c.stage);
    ASSERT_EQ(records.size(), 1U) << c.stage;
    EXPECT_EQ(records[0].outcome, "failed");
    // The system's error code is stored unchanged, next to the kind that is derived from it.
    EXPECT_EQ(records[0].os_error, 112);
    EXPECT_EQ(records[0].error_kind, std::string(diagnostics::io_error_kind_name(diagnostics::io_error_kind_of_code(112))));
  }
}

TEST(MirrorReporters, HashFailureIsLoggedWithItsTextAndPassedOn) {
  log_folder();
  // A digest passes through unchanged and unlogged, so the function can be wrapped around a hash
  // result without a separate check for success.
  EXPECT_EQ(mirror_hash_failed(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_TRUE(records_of("mirror_hash").empty());
  EXPECT_EQ(mirror_hash_failed(std::unexpected(std::string("无法校验安装包"))).error(), "无法校验安装包");
  const auto records = records_of("mirror_hash");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].outcome, "failed");
  // The caller hands over only a text, no system error, so the kind is a fixed one for this step.
  EXPECT_EQ(records[0].error_kind, "integrity_verification");
}

}  // namespace
}  // namespace tv::mirror
