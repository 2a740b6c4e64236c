// Component extraction against the real file system under Wine: archives written by
// Python's zipfile and by the fixture writer, good, damaged and hostile.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "download/archive_extract.hpp"
#include "scratch_dir.hpp"

namespace tv::download {
namespace {

namespace fs = std::filesystem;
using test::archive_fixture;
using test::error_of;
using test::expected_entries;
using tv::test::read_file;
using tv::test::ScratchDir;

// Looks only at direct children and sorts them, because directory_iterator gives no fixed order
// and the tests compare with literal lists. The iterator throws when the directory is missing, so
// a caller that is not sure of it must check first.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Goes through std::u8string because on Windows a path built from a plain std::string is read in
// the narrow code page, which would garble names such as 目录.
fs::path utf8_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// A scratch folder whose "versions" folder is the target's parent.
struct Extraction {
  // Must stay the first member: parent and target are initialised from it in declaration order.
  ScratchDir scratch{"tv-archive"};
  fs::path parent = scratch / "versions";
  fs::path target = parent / "payload";

  // The default limit of UINT64_MAX keeps the size limit out of tests that are about something
  // else.
  std::expected<void, std::string> run(const std::string& archive, std::uint64_t limit = UINT64_MAX) {
    return extract_component_archive(archive_fixture(archive), target, limit);
  }

  // After a failure: no target, no temporary directory, nothing beside them, and
  // nothing outside the parent.
  void expect_nothing_left(const std::string& label) const {
    EXPECT_FALSE(fs::exists(target)) << label;
    // names_in would throw on a missing folder. A missing parent is still reported, because the
    // next check requires "versions" to be there.
    if (fs::exists(parent)) {
      EXPECT_EQ(names_in(parent), std::vector<std::string>{}) << label;
    }
    // Catches escapes that the check on parent cannot see: a file one level above the target lands
    // in parent, two levels above it lands here. It also means that the parent folder has to exist
    // after a failure.
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"versions"}) << label;
  }
};

// The 64-bit start value matters, since std::accumulate sums in the type of its initial value.
std::uint64_t total_size(const std::vector<test::ExpectedEntry>& entries) {
  return std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const test::ExpectedEntry& e) { return sum + e.data.size(); });
}

TEST(ExtractComponentArchive, UnpacksEveryEntryAndMovesTheDirectoryIntoPlace) {
  for (const std::string name : {"standard.zip", "zip64.zip", "names.zip", "streamed.zip"}) {
    SCOPED_TRACE(name);
    // A fresh folder for each archive, because an existing target is refused.
    Extraction x;
    const auto expected = expected_entries(name);
    // The limit is exactly the total of the declared sizes.
    const auto result = x.run(name, total_size(expected));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(names_in(x.parent), std::vector<std::string>{"payload"}) << "no temporary directory left";
    std::size_t files = 0;
    for (const auto& e : expected) {
      const fs::path path = x.target / utf8_path(e.name);
      if (e.directory) {
        EXPECT_TRUE(fs::is_directory(path)) << e.name;
      } else {
        // Only entries that are files are counted, to be compared with the files found on disk
        // below.
        ++files;
        ASSERT_TRUE(fs::is_regular_file(path)) << e.name;
        EXPECT_EQ(read_file(path), e.data) << e.name;
      }
    }
    // Folders are left out of this count, so a parent folder that exists only because a file
    // needed it does not upset the comparison. An extra file anywhere under the target does.
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(x.target)) found += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(found, files) << "nothing written besides the entries";
  }
}

TEST(ExtractComponentArchive, AcceptsDeviceLikeNamesThatAreNotDevicesAndDeepTrees) {
  Extraction x;
  const auto result = x.run("case-accepted-names.zip");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(x.target / "COM0"), "1");
  EXPECT_EQ(read_file(x.target / "lpt10"), "2");
  EXPECT_EQ(read_file(x.target / ".gitignore"), "3");
  EXPECT_EQ(read_file(x.target / utf8_path("目录/文件.txt")), "4");
  EXPECT_EQ(read_file(x.target / "a" / "b"), "5");
  // Sixteen levels of 20 characters plus a separator add 16 * 21 = 336 characters, more than
  // MAX_PATH (260) wherever the scratch folder lies.
  fs::path deep = x.target / "deep";
  for (int i = 0; i < 16; ++i) deep /= "level-of-a-deep-tree";
  EXPECT_GT(deep.native().size(), std::size_t{MAX_PATH});
  EXPECT_EQ(read_file(fs::path(L"\\\\?\\" + (deep / "file.txt").native())), "6");
}

TEST(ExtractComponentArchive, ExactlyTheEntryLimitIsAcceptedAndOneMoreRefused) {
  // The two archives need separate folders, since the first one leaves its target in place.
  Extraction accepted;
  const auto result = accepted.run("count-100000.zip");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(accepted.target / "d" / "last.txt"), "last");

  Extraction refused;
  EXPECT_EQ(error_of(refused.run("count-100001.zip")), "资源包文件数量超出限制");
  refused.expect_nothing_left("count-100001");
}

TEST(ExtractComponentArchive, DamagedHostileOrOversizedArchivesGiveTheirTextAndLeaveNothing) {
  const std::string outside = "资源包包含越界路径";
  const std::string unsafe = "资源包包含不安全的路径或链接";
  // Each row gives a fixture name without its "case-" prefix and ".zip" suffix, and the exact text
  // expected. The texts for outside and unsafe paths are kept apart, so a change in the order of
  // those checks shows up here. For crc-then-climb-out and short-then-duplicate the expected text
  // is that of the fault named first.
  const struct {
    std::string archive;
    std::string text;
  } cases[] = {
      {"climb-out", outside}, {"climb-out-deep", outside}, {"rooted", outside}, {"rooted-backslash", outside},
      {"drive", outside}, {"drive-relative", outside}, {"unc", outside}, {"nul-in-name", outside},
      {"dot-dot-inside", unsafe}, {"dot-inside", unsafe}, {"backslash", unsafe}, {"colon", unsafe},
      {"stream", unsafe}, {"trailing-dot", unsafe}, {"trailing-space", unsafe}, {"device-con", unsafe},
      {"device-lpt1", unsafe}, {"device-com9", unsafe}, {"tab", unsafe}, {"c1-control", unsafe},
      {"symlink", unsafe}, {"fifo", unsafe},
      {"duplicate", "资源包路径重复或无法写入"}, {"file-then-dir", "无法创建组件目录"},
      {"shorter-data", "资源包文件长度不符"}, {"longer-data", "资源包文件长度不符"},
      {"longer-deflate", "资源包文件长度不符"}, {"crc-mismatch", "解压失败"}, {"crc-mismatch-stored", "解压失败"},
      {"crc-then-climb-out", "解压失败"}, {"short-then-duplicate", "资源包文件长度不符"},
      {"encrypted", "无法读取压缩项"}, {"method-bzip2", "无法读取压缩项"},
      {"huge-declared", "解压磁盘空间不足"}, {"overflow", "资源包大小无效"},
      {"truncated", "资源包损坏"}, {"lying-count", "资源包损坏"}, {"count-short", "资源包损坏"},
      {"count-zero", "资源包损坏"}, {"local-name", "资源包损坏"}, {"local-name-longer", "资源包损坏"},
  };
  for (const auto& c : cases) {
    // Constructed inside the loop so that leftovers of one case cannot be blamed on the next.
    Extraction x;
    const auto result = x.run("case-" + c.archive + ".zip");
    // An assertion rather than an expectation, because error() may only be called on a failed
    // result. It ends the whole test, so the rows after it do not run.
    ASSERT_FALSE(result) << c.archive;
    EXPECT_EQ(result.error(), c.text) << c.archive;
    x.expect_nothing_left(c.archive);
  }
}

TEST(ExtractComponentArchive, DeclaredSizesOneByteAboveTheLimitAreRefusedBeforeAnyWrite) {
  Extraction x;
  // One less than the limit with which the first test unpacks this same archive, so the two tests
  // together fix the boundary to the byte.
  const auto limit = total_size(expected_entries("standard.zip")) - 1;
  EXPECT_EQ(error_of(x.run("standard.zip", limit)), "解压大小超出限制");
  x.expect_nothing_left("limit");
}

TEST(ExtractComponentArchive, ExistingTargetIsKeptAndTheArchiveNotOpened) {
  Extraction x;
  // The target has to exist beforehand and hold a file, so that both a replaced and an emptied
  // folder would be noticed.
  fs::create_directories(x.target);
  tv::test::write_file(x.target / "kept.txt", "kept");
  // A missing archive shows that it was never opened.
  EXPECT_EQ(error_of(extract_component_archive(x.scratch / "missing.zip", x.target, UINT64_MAX)),
            "目标版本目录已存在，已停止覆盖");
  // The parent lists only the target, so no temporary directory was left beside it either.
  EXPECT_EQ(names_in(x.parent), std::vector<std::string>{"payload"});
  EXPECT_EQ(names_in(x.target), std::vector<std::string>{"kept.txt"});
}

TEST(ExtractComponentArchive, MissingArchiveAndTargetWithoutParent) {
  Extraction x;
  // The same missing archive as in the test above, but with no target in the way, so here the open
  // itself is reached and fails.
  EXPECT_EQ(error_of(extract_component_archive(x.scratch / "missing.zip", x.target, UINT64_MAX)), "无法打开资源包");
  x.expect_nothing_left("missing archive");

  // The root of a drive that does not exist: absent, and without a parent.
  const DWORD drives = GetLogicalDrives();
  // Goes from Y down to D. Z is left out because archive_fixture reads the archives through it,
  // and C as the usual system drive.
  for (wchar_t letter = L'Y'; letter > L'C'; --letter) {
    // Bit 0 of the mask stands for A, so D is bit 3 (value 8) and Y is bit 24. A set bit means
    // that the drive exists and cannot serve here.
    if ((drives & (1u << (letter - L'A'))) != 0) continue;
    const fs::path root = std::wstring{letter, L':', L'\\'};
    EXPECT_EQ(error_of(extract_component_archive(archive_fixture("standard.zip"), root, UINT64_MAX)), "目标目录无效");
    // One absent drive is enough. When all the letters tried are in use, the loop ends without a
    // check.
    break;
  }
}

}  // namespace
}  // namespace tv::download
