// Installing component archives into new version directories, with the tool
// checked inside them.
#include <gtest/gtest.h>

#include <set>

#include "diagnostics/log.hpp"
#include "log_records.hpp"
#include "operation_events.hpp"
#include "program_double.hpp"
#include "runtime/component_install.hpp"
#include "tool_archives.hpp"
#include "tool_test_support.hpp"
#include "unix_link.hpp"

namespace tv::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs install_component on prepared archives and checks the returned executable, the directories
// left under versions and the outcomes in the operation log. SetUp teaches the program double
// Git's answers before each test, because an installation runs the tool it has just put in place.
// Archives are unpacked under scratch_, while the log is read from test::logged_data_directory().
class ComponentInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)test::logged_data_directory();
    // A Git whose exec-path lies in its own installation, wherever that is.
    double_.set_rules(json::array(
        {{{"program", "git"}, {"match", "--exec-path"}, {"stdout_template", "{self_parent}\\mingw64\\libexec\\git-core"}},
         {{"program", "git"}, {"match", "--version"}, {"stdout", "git version 2.45.1.windows.1"}}}));
  }
  [[nodiscard]] fs::path data() const { return scratch_ / "data"; }
  // A missing directory gives an empty set, so a check for emptiness holds whether the folder was
  // never made or was cleared.
  [[nodiscard]] std::set<std::string> entries(const fs::path& directory) const {
    std::set<std::string> names;
    if (fs::exists(directory))
      for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
  }
  // Keeps the order of the log, so a test can compare the sequence of steps of one tool.
  [[nodiscard]] std::vector<std::string> outcomes(const std::string& stage) const {
    std::vector<std::string> out;
    for (const auto& record : test::read_log(test::logged_data_directory() / "logs" / "operations.jsonl"))
      if (record.stage == stage) out.push_back(record.outcome);
    return out;
  }

  test::ProgramDouble double_;
  test::ScratchDir scratch_{"tv-install"};
};

TEST_F(ComponentInstall, InstallsIntoAFreshVersionDirectoryEachTime) {
  const auto component = test_tools::component_of("git", "2.45.1", "git.zip");
  const auto first = install_component(data(), component, test_tools::tool_archive("git.zip"), run_tool_process);
  ASSERT_TRUE(first) << first.error();
  // The same version again: it gets a directory of its own instead of replacing the first.
  const auto second = install_component(data(), component, test_tools::tool_archive("git.zip"), run_tool_process);
  ASSERT_TRUE(second) << second.error();

  const auto versions = entries(data() / "versions" / "git");
  ASSERT_EQ(versions.size(), 2u) << "two directories, no temporary one left";
  // "2.45.1-" has 7 characters and is followed by 16 hex digits, 23 in all.
  for (const auto& name : versions) EXPECT_TRUE(name.starts_with("2.45.1-") && name.size() == 7 + 16) << name;
  const fs::path executable(*first);
  EXPECT_EQ(executable.filename(), "git.exe");
  // One folder lies between git.exe and PortableGit, and the version directory is the parent of
  // PortableGit.
  EXPECT_EQ(executable.parent_path().parent_path().filename(), "PortableGit");
  EXPECT_TRUE(versions.contains(executable.parent_path().parent_path().parent_path().filename().string()));
  EXPECT_NE(*first, *second);
  // The tool is verified after the move, at its final path. Both installations log the same six
  // outcomes, one run after the other.
  EXPECT_EQ(outcomes("tool_git"), (std::vector<std::string>{"extract_started", "extract_completed", "move_started",
                                                           "move_completed", "verify_started", "verified",
                                                           "extract_started", "extract_completed", "move_started",
                                                           "move_completed", "verify_started", "verified"}));
}

TEST_F(ComponentInstall, BadNamesCreateNothing) {
  // "1/2" would add a level and ".." would climb out of the tool's folder; "1..2" is refused as
  // well, though it is a single name.
  for (const char* version : {"1/2", "..", "", "1 0", "1..2", "版本"}) {
    const auto component = test_tools::component_of("git", version, "git.zip");
    EXPECT_EQ(install_component(data(), component, test_tools::tool_archive("git.zip"), run_tool_process),
              std::unexpected(std::string("组件标识或版本路径无效")))
        << version;
  }
  // Here the version is good and the upper-case id is what gets refused.
  EXPECT_EQ(install_component(data(), test_tools::component_of("GIT", "1", "git.zip"), test_tools::tool_archive("git.zip"),
                              run_tool_process),
            std::unexpected(std::string("组件标识或版本路径无效")));
  // The names are checked before the first directory is created.
  EXPECT_FALSE(fs::exists(data() / "versions"));
}

TEST_F(ComponentInstall, AFailedExtractionLeavesNoDirectory) {
  const auto component = test_tools::component_of("git", "2.45.1", "broken.zip");
  const auto result = install_component(data(), component, test_tools::tool_archive("broken.zip"), run_tool_process);
  ASSERT_FALSE(result);
  EXPECT_TRUE(entries(data() / "versions" / "git").empty());
  // No move was started, so the broken archive never got a version directory.
  EXPECT_EQ(outcomes("tool_git"), (std::vector<std::string>{"extract_started", "failed"}));
}

TEST_F(ComponentInstall, AnArchiveWithoutTheToolKeepsItsUnrecordedDirectory) {
  // The archive unpacks and is moved to its final name; the search for rg inside it is what fails.
  const auto component = test_tools::component_of("rg", "14.1.0", "notool.zip");
  EXPECT_EQ(install_component(data(), component, test_tools::tool_archive("notool.zip"), run_tool_process),
            std::unexpected(std::string("rg 资源包缺少完整可用的工具能力")));
  const auto versions = entries(data() / "versions" / "rg");
  // The failure is reported, yet the version directory stays on disk.
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_TRUE(versions.begin()->starts_with("14.1.0-"));
  EXPECT_EQ(outcomes("tool_rg").back(), "failed");
}

TEST_F(ComponentInstall, ALinkedToolFolderStopsBeforeAnythingIsWritten) {
  fs::create_directories(data() / "versions");
  fs::create_directories(scratch_ / "elsewhere");
  // The tool's own folder is the link, so its parent had to be made first. An installation that
  // followed it would write into elsewhere.
  test::UnixLink link(scratch_ / "elsewhere", data() / "versions" / "git");
  const auto component = test_tools::component_of("git", "2.45.1", "git.zip");
  EXPECT_EQ(install_component(data(), component, test_tools::tool_archive("git.zip"), run_tool_process),
            std::unexpected(std::string("托管工具路径包含链接或重解析点，已停止加载")));
  EXPECT_TRUE(entries(scratch_ / "elsewhere").empty());
}

}  // namespace
}  // namespace tv::runtime
