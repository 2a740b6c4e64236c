// The managed-path test and the loading of the tool record, on Wine's file system.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "diagnostics/text_encoding.hpp"
#include "runtime/tool_record_files.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace tv::runtime {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

// Checks, against files in a scratch directory, which managed tool paths are accepted and how the
// tool record is loaded. The fixture lays out one Git under `data()`, and the tests that need a
// record write their own `tool-paths.json` there. Paths go through `utf8` into the JSON and must
// come back as the same wide path, or the exact error text must match.
std::string utf8(const fs::path& path) { return diagnostics::utf16_to_utf8_lossy(path.native()); }

// Expected alike for an empty file, for JSON that is not an object, for a value that is not a
// string and for a record over the size limit.
const std::string damaged = "工具记录损坏，请检查与修复";

// A data directory with one installed Git.
class ManagedTree : public ::testing::Test {
 protected:
  // The program is only a few bytes of text, so the tests here can rely on its presence but never
  // on running it.
  void SetUp() override {
    fs::create_directories(git_directory());
    write_file(git(), "exe");
  }
  [[nodiscard]] fs::path data() const { return scratch_ / "data"; }
  [[nodiscard]] fs::path git_directory() const { return data() / "versions" / "git" / "2.45-00aa" / "cmd"; }
  [[nodiscard]] fs::path git() const { return git_directory() / "git.exe"; }
  void write_record(const std::string& bytes) const { write_file(data() / "tool-paths.json", bytes); }
  [[nodiscard]] std::string record_of(const fs::path& path) const {
    return nlohmann::json{{"git", utf8(path)}}.dump();
  }

  ScratchDir scratch_{"tv-tool-records"};
};

// The answer has three forms: true for a path that exists, false for one inside the root that is
// missing, and an error for one that breaks the path rules.
TEST_F(ManagedTree, CheckManagedToolPathAnswersEachCase) {
  const std::wstring root = data().native();
  struct Case {
    std::wstring path;
    std::expected<bool, std::string> answer;
  };
  // `elsewhere` is never created, yet it gives an error and not false, so leaving the root weighs
  // more than being absent. The last row would lead to the installed Git but is refused for its
  // "." component.
  const Case cases[] = {
      {root, true},
      {git().native(), true},
      {(git_directory() / "missing.exe").native(), false},
      {(scratch_ / "elsewhere").native(), std::unexpected(std::string("工具路径超出托管目录"))},
      {root + L"\\versions\\..\\..\\x", std::unexpected(std::string("工具路径包含越界分量"))},
      {root + L"\\versions\\git\\.\\2.45-00aa\\cmd\\git.exe", std::unexpected(std::string("工具路径包含越界分量"))},
  };
  for (const auto& c : cases) EXPECT_EQ(check_managed_tool_path(root, c.path), c.answer) << fs::path(c.path).string();
  // A root that does not exist is no error either: whatever lies below it is simply missing.
  EXPECT_EQ(check_managed_tool_path((scratch_ / "no-data").native(), (scratch_ / "no-data" / "x").native()), false);
}

TEST_F(ManagedTree, CheckManagedToolPathStopsAtALinkOnTheWay) {
  fs::create_directories(scratch_ / "outside" / "cmd");
  write_file(scratch_ / "outside" / "cmd" / "git.exe", "exe");
  // The link's target holds a `git.exe`, so the refusal can come only from the link and not from a
  // missing file.
  test::UnixLink link(scratch_ / "outside", data() / "versions" / "git" / "linked");
  const auto answer = check_managed_tool_path(data().native(), (data() / "versions" / "git" / "linked" / "cmd" / "git.exe").native());
  EXPECT_EQ(answer, std::unexpected(std::string("托管工具路径包含链接或重解析点，已停止加载")));
}

TEST_F(ManagedTree, ReadToolPathsKeepsUsableEntriesAndDropsVanishedOnes) {
  EXPECT_EQ(read_tool_paths(data()), ToolPaths{}) << "no record yet";

  // This file is never created, so the node entry must vanish from the result without failing the
  // load.
  const fs::path node = data() / "versions" / "node" / "20-01" / "node.exe";
  const fs::path python_directory = data() / "versions" / "python" / "3.12-02" / "python.exe";
  fs::create_directories(python_directory);  // a directory where the file should be
  write_record(nlohmann::json{{"git", utf8(git())},
                              {"node", utf8(node)},
                              {"python", utf8(python_directory)}}
                   .dump());
  const auto record = read_tool_paths(data());
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(*record, (ToolPaths{{"git", git().native()}}));
}

TEST_F(ManagedTree, ReadToolPathsRefusesDamagedOrForeignRecords) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The first three rows fail as JSON or by value type, the others by key or path. "Git" comes
  // with the path of the installed Git, so its capital letter alone causes the refusal.
  const Case cases[] = {
      {"", damaged},
      {"[]", damaged},
      {"{\"git\":1}", damaged},
      {nlohmann::json{{"Git", utf8(git())}}.dump(), "工具记录包含非托管路径或未知组件"},
      {nlohmann::json{{"git", utf8((scratch_ / "git.exe"))}}.dump(), "工具记录包含非托管路径"},
      {nlohmann::json{{"git", utf8((data() / "versions" / "git" / "git.exe"))}}.dump(), "工具记录包含无效组件路径"},
      // The installed Git, named through a "." component.
      {nlohmann::json{{"git", utf8(data() / "versions" / "git" / "." / "2.45-00aa" / "cmd" / "git.exe")}}.dump(),
       "工具路径包含越界分量"},
      {nlohmann::json{{"git", utf8(data() / "." / "versions" / "git" / "2.45-00aa" / "cmd" / "git.exe")}}.dump(),
       "工具路径包含越界分量"},
  };
  for (const auto& c : cases) {
    write_record(c.bytes);
    EXPECT_EQ(read_tool_paths(data()), std::unexpected(c.text)) << c.bytes;
  }
}

TEST_F(ManagedTree, ReadToolPathsReadsAtMostTwoMebibytes) {
  // The largest record accepted: valid JSON padded with white space to the limit.
  std::string record = record_of(git());
  // Padding with spaces keeps the JSON valid, so in both halves of the test the size alone
  // decides.
  record.resize(tool_record_size_limit, ' ');
  write_record(record);
  EXPECT_EQ(read_tool_paths(data()), (ToolPaths{{"git", git().native()}}));

  record.push_back(' ');
  write_record(record);
  EXPECT_EQ(read_tool_paths(data()), std::unexpected(damaged)) << "one byte more is damaged";
}

TEST_F(ManagedTree, ReadToolPathsFailsWholeOnALinkedEntry) {
  fs::create_directories(scratch_ / "outside" / "cmd");
  write_file(scratch_ / "outside" / "cmd" / "git.exe", "exe");
  test::UnixLink link(scratch_ / "outside", data() / "versions" / "git" / "9-linked");
  // A missing file only drops its entry, but a link on the way must fail the load as a whole, even
  // with a real `git.exe` behind it.
  write_record(nlohmann::json{{"git", utf8((data() / "versions" / "git" / "9-linked" / "cmd" / "git.exe"))}}.dump());
  EXPECT_EQ(read_tool_paths(data()), std::unexpected(std::string("托管工具路径包含链接或重解析点，已停止加载")));
}

}  // namespace
}  // namespace tv::runtime
