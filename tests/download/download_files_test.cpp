// Download file checks on disk: the path check, size and digest verification, and
// the rename that waits out another process's hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "download/crypto.hpp"
#include "download/download_files.hpp"
#include "other_process_hold.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace tv::download {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Runs the download file checks on real files in scratch folders and compares the exact error
// texts or system codes. The path check accepts a missing path or a plain file and refuses a
// folder or a link. The digest tests share a fixture whose entry is derived from the bytes it
// writes, so a test spoils the file or the entry and calls verify() again. The rename tests let a
// second process hold the source and tell a retried failure from an immediate one by the time it
// took.
TEST(CheckDownloadPath, AcceptsAbsentOrPlainFilesOnly) {
  const test::ScratchDir scratch;
  EXPECT_TRUE(check_download_path(scratch / "missing.zip"));
  test::write_file(scratch / "file.zip", "x");
  EXPECT_TRUE(check_download_path(scratch / "file.zip"));
  fs::create_directory(scratch / "folder.zip");
  EXPECT_EQ(check_download_path(scratch / "folder.zip").error(), "下载路径不是普通文件，已停止写入");
  fs::create_directory(scratch / "target");
  const test::UnixLink link(scratch / "target", scratch / "linked.zip");
  EXPECT_EQ(check_download_path(scratch / "linked.zip").error(), "下载路径不是普通文件，已停止写入");
}

class VerifyDownloadedFile : public ::testing::Test {
 protected:
  // The entry is built from the very bytes written, so an untouched fixture verifies. The pattern
  // repeats every 251 bytes, which does not divide 65536, so the blocks of that size differ and a
  // swapped or repeated one would change the digest.
  void SetUp() override {
    // Larger than several reads, and not a whole number of them.
    for (std::size_t i = 0; i < 3 * 65536 + 7; ++i) bytes_ += static_cast<char>(i * 31 % 251);
    test::write_file(file_, bytes_);
    Sha256 digest;
    digest.update(bytes_);
    entry_ = Component{"git", "1", "windows", "x86_64", "https://d.test/git.zip", bytes_.size(), digest.hex_digest(), {}};
  }
  std::string verify() const {
    const auto result = verify_downloaded_file(file_, entry_);
    return result ? "ok" : result.error();
  }

  test::ScratchDir scratch_;
  // Built from scratch_, so it has to stay declared after it: members are initialised in
  // declaration order.
  fs::path file_ = scratch_ / "git.zip";
  std::string bytes_;
  Component entry_;
};

TEST_F(VerifyDownloadedFile, AcceptsTheExactFileWhateverTheDigestsCase) {
  EXPECT_EQ(verify(), "ok");
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : entry_.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify(), "ok");
}

TEST_F(VerifyDownloadedFile, NamesWhatIsWrong) {
  std::string changed = bytes_;
  // Byte 70000 lies 4464 bytes past the first 65536 and the size stays the same, so only a digest
  // over more than the first block notices the change.
  changed[70000] ^= 1;
  test::write_file(file_, changed);
  EXPECT_EQ(verify(), "下载文件校验失败，请重新下载");

  test::write_file(file_, bytes_.substr(1));
  EXPECT_EQ(verify(), "下载文件不完整");
  // The size decides before any hashing: a wrong digest does not change the text.
  entry_.sha256 = "not a digest";
  EXPECT_EQ(verify(), "下载文件不完整");

  fs::remove(file_);
  EXPECT_EQ(verify(), "无法读取下载文件");
}

class RenameWithRetry : public ::testing::Test {
 protected:
  test::ScratchDir scratch_;
  fs::path source_ = scratch_ / "source.tmp";
  fs::path destination_ = scratch_ / "destination";
};

TEST_F(RenameWithRetry, RenamesAndReplacesAFile) {
  test::write_file(source_, "new");
  test::write_file(destination_, "old");
  ASSERT_TRUE(rename_with_retry(source_, destination_));
  EXPECT_EQ(test::read_file(destination_), "new");
  EXPECT_FALSE(fs::exists(source_));
}

TEST_F(RenameWithRetry, GivesOtherErrorsBackAtOnce) {
  const auto result = rename_with_retry(source_, destination_);
  ASSERT_FALSE(result);
  // Neither path was created; 2 is the Windows code for a file that is not found, not the sharing
  // violation that is retried.
  EXPECT_EQ(result.error().os_code, 2);
}

TEST_F(RenameWithRetry, RetriesASharingViolationForAboutFiveSeconds) {
  test::write_file(source_, "held");
  test::OtherProcessHold hold(L"open", source_);
  // Taken after the hold is set up, so that its start-up does not count as retry time.
  const auto start = steady_clock::now();
  const auto result = rename_with_retry(source_, destination_);
  const auto elapsed = steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_code, 32);
  EXPECT_GE(elapsed, std::chrono::seconds(5));
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  EXPECT_TRUE(fs::exists(source_));
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(RenameWithRetry, GivesUpAtOnceWhenTheDestinationExists) {
  test::write_file(source_, "held");
  test::write_file(destination_, "there");
  test::OtherProcessHold hold(L"open", source_);
  const auto start = steady_clock::now();
  const auto result = rename_with_retry(source_, destination_);
  ASSERT_FALSE(result);
  // The same code 32 as in the retried case: the existing destination alone makes the difference.
  EXPECT_EQ(result.error().os_code, 32);
  // Well inside the retry window: no retry was made.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(test::read_file(destination_), "there");

  // A directory onto an existing directory: refused, and not retried either.
  fs::create_directory(scratch_ / "dir.tmp");
  fs::create_directory(scratch_ / "dir");
  const auto start_dirs = steady_clock::now();
  EXPECT_FALSE(rename_with_retry(scratch_ / "dir.tmp", scratch_ / "dir"));
  EXPECT_LT(steady_clock::now() - start_dirs, std::chrono::seconds(4));
}

}  // namespace
}  // namespace tv::download
