// Rename by handle under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_move/rename_sibling.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace tv::config_move {
namespace {

namespace fs = std::filesystem;
using diagnostics::IoErrorKind;
using tv::test::read_file;
using tv::test::ScratchDir;
using tv::test::write_file;

// Returns the error of a rename that has to fail. An unexpected success is recorded as a test
// failure and gives an empty error, so the caller's checks can go on without reading an error that
// is not there.
SiblingRenameError rename_error(const fs::path& source, const fs::path& destination,
                                const std::optional<std::string>& expected = std::nullopt) {
  auto result = rename_sibling(source, destination, expected);
  if (result) {
    ADD_FAILURE() << "rename succeeded";
    return {};
  }
  return result.error();
}

// Without expected contents the source is moved whatever it holds; with them, a match lets the
// rename through. The second target also shows that a name outside ASCII works.
TEST(RenameSibling, RenamesInPlaceWithAndWithoutExpectedContents) {
  ScratchDir dir;
  write_file(dir / "config.toml", "old config");
  ASSERT_TRUE(rename_sibling(dir / "config.toml", dir / "config.toml.bak-T", std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  EXPECT_EQ(read_file(dir / "config.toml.bak-T"), "old config");

  ASSERT_TRUE(rename_sibling(dir / "config.toml.bak-T", dir / "配置.toml", std::string("old config")).has_value());
  EXPECT_EQ(read_file(dir / "配置.toml"), "old config");
}

TEST(RenameSibling, PathsThatAreNotSiblingsAreRefusedBeforeOpening) {
  ScratchDir dir;
  write_file(dir / "a.json", "a");
  fs::create_directory(dir / "sub");
  const struct {
    fs::path source;
    fs::path destination;
  } cases[] = {
      {dir / "a.json", dir / "sub" / "a.json"},
      {dir / "missing.json", dir / "sub" / "x"},  // refused before the missing source is opened
      {"a.json", "b.json"},                       // relative source
      {dir / "a.json", dir / "sub" / ".."},       // no file name
      {dir / "a.json", "C:\\"},
  };
  for (const auto& c : cases) {
    // Had the missing source been opened, the step would be open_source_for_rename, so the step
    // name proves the order of the checks.
    const auto error = rename_error(c.source, c.destination);
    EXPECT_EQ(error.step, "validate_sibling_paths") << c.source << " -> " << c.destination;
    EXPECT_EQ(error.error.kind, IoErrorKind::InvalidInput);
    // A status comes from the rename call itself, which these cases never reach.
    EXPECT_FALSE(error.status.has_value());
  }
  EXPECT_EQ(read_file(dir / "a.json"), "a");
}

// Nothing is checked beforehand by the test: the rename call itself refuses, and both files keep
// their contents.
TEST(RenameSibling, ExistingDestinationIsNeverReplaced) {
  ScratchDir dir;
  write_file(dir / "auth.json", "new");
  write_file(dir / "auth.json.bak-T", "backup");
  const auto error = rename_error(dir / "auth.json", dir / "auth.json.bak-T");
  EXPECT_EQ(error.step, "rename_handle");
  // The same refusal is carried twice, as the native status and as the Win32 code 183.
  ASSERT_TRUE(error.status.has_value());
  EXPECT_EQ(static_cast<std::uint32_t>(*error.status), 0xC0000035u);  // object name collision
  EXPECT_EQ(error.error.os_code, 183);                                 // already exists
  EXPECT_EQ(error.error.kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(dir / "auth.json"), "new");
  EXPECT_EQ(read_file(dir / "auth.json.bak-T"), "backup");
}

TEST(RenameSibling, ExpectedContentsAreCheckedBeforeRenaming) {
  ScratchDir dir;
  write_file(dir / "config.toml", "abc");

  // "abd" is as long as "abc", so it passes the length check and fails only when the bytes are
  // compared.
  const auto other_contents = rename_error(dir / "config.toml", dir / "moved", std::string("abd"));
  EXPECT_EQ(other_contents.step, "validate_source_contents");
  EXPECT_EQ(other_contents.error.kind, IoErrorKind::InvalidData);

  // Four bytes expected against three in the file: the length alone settles it.
  const auto other_length = rename_error(dir / "config.toml", dir / "moved", std::string("abcd"));
  EXPECT_EQ(other_length.step, "validate_source_length");
  EXPECT_EQ(other_length.error.kind, IoErrorKind::InvalidData);

  // An empty string means "expect an empty file". It is not the same as nullopt, which skips the
  // check.
  const auto empty_expected = rename_error(dir / "config.toml", dir / "moved", std::string());
  EXPECT_EQ(empty_expected.step, "validate_source_length");

  // After three refusals the source is still in place and no target has appeared.
  EXPECT_EQ(read_file(dir / "config.toml"), "abc");
  EXPECT_FALSE(fs::exists(dir / "moved"));
}

TEST(RenameSibling, OpenFailuresCarryTheSystemError) {
  ScratchDir dir;
  const auto missing = rename_error(dir / "missing", dir / "other");
  EXPECT_EQ(missing.step, "open_source_for_rename");
  // 2 is the Win32 code for a file that was not found.
  EXPECT_EQ(missing.error.os_code, 2);

  // Another program holds the file without granting delete sharing.
  write_file(dir / "config.toml", "x");
  // Renaming by handle needs delete access to the source. Windows refuses that with sharing
  // violation 32 as long as another open handle does not share deletion, even though reading and
  // writing are shared here.
  HANDLE held = CreateFileW((dir / "config.toml").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto busy = rename_error(dir / "config.toml", dir / "config.toml.bak-T");
  // Closed before the checks, so that no open handle keeps the scratch folder from being removed.
  CloseHandle(held);
  EXPECT_EQ(busy.step, "open_source_for_rename");
  EXPECT_EQ(busy.error.os_code, 32);
  EXPECT_TRUE(fs::exists(dir / "config.toml"));
}

TEST(RenameSibling, DirectoriesAndLinksAreNotRenamed) {
  // Made at configure time outside Wine: "folder" and the Linux symbolic link
  // "folder-link" to it, which Wine shows as a directory and reparse point. Links to
  // files and junctions only Windows can show.
  const fs::path links = tv::test::from_unix(TV_LINK_FIXTURE);
  // 0x10 is the directory bit and 0x400 the reparse point bit; both must be set, or the link would
  // be tested as something else.
  ASSERT_EQ(GetFileAttributesW((links / "folder-link").c_str()) & 0x410, 0x410u) << "link fixture missing: re-run cmake";

  for (const char* name : {"folder", "folder-link"}) {
    const auto error = rename_error(links / name, links / "renamed");
    // Either step may refuse: the open can fail, or it succeeds and the type check turns the
    // handle down. Only the second has a fixed error kind.
    EXPECT_TRUE(error.step == "open_source_for_rename" || error.step == "validate_source_type") << name << ": " << error.step;
    if (error.step == "validate_source_type") {
      EXPECT_EQ(error.error.kind, IoErrorKind::InvalidInput);
    }
  }
  // The fixture is made at configure time and not by this test, so a rename that went through
  // would also spoil later runs.
  EXPECT_TRUE(fs::is_directory(links / "folder"));
  EXPECT_FALSE(fs::exists(links / "renamed"));
}

}  // namespace
}  // namespace tv::config_move
