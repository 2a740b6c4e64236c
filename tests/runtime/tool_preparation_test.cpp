// The tool preparation: tools found are reused, missing ones are installed from the
// offline cache and activated one by one, under the preparation lock.
#include <windows.h>

#include <gtest/gtest.h>

#include "diagnostics/log.hpp"
#include "diagnostics/win32_handle.hpp"
#include "download/lock_file.hpp"
#include "log_records.hpp"
#include "operation_events.hpp"
#include "program_double.hpp"
#include "runtime/tool_preparation.hpp"
#include "runtime/tool_record_files.hpp"
#include "sha256_hex.hpp"
#include "tool_archives.hpp"
#include "tool_test_support.hpp"

namespace tv::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_tools::utf8;

// Runs prepare_managed_tools on a scratch data folder and judges it by the returned record,
// tool-paths.json and the outcomes logged for each tool. Manifest entries are built from test
// archives whose hash and cache file agree, so a tool can be installed without a network, while an
// uncached one fails at a closed port. A program double answers for the tools, and its rules must
// be set before the preparation runs. The process PATH is replaced for each test and restored
// afterwards, since it decides which tools count as found.
class ToolPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)test::logged_data_directory();
    saved_path_ = diagnostics::win32::environment_variable(L"PATH");
    // A bare PATH keeps tools installed on the test machine from being found and reported as
    // already available.
    SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32");
    double_.set_rules(test_tools::installed_tool_rules());
  }
  void TearDown() override { SetEnvironmentVariableW(L"PATH", saved_path_ ? saved_path_->c_str() : nullptr); }

  [[nodiscard]] fs::path data() const { return scratch_ / "data"; }

  // A manifest entry of a test archive; with `cached`, the archive already lies in
  // the offline cache, so that no download is needed.
  download::Component component(const std::string& id, const std::string& archive, bool cached = true) const {
    auto entry = test_tools::component_of(id, "1.0", archive);
    // Hashed from the archive itself, so the entry stays right when the test archive changes.
    entry.sha256 = test::sha256_hex(test::read_file(test_tools::tool_archive(archive)));
    // A closed port: a download that is tried fails at once.
    entry.url = "https://localhost:1/" + archive;
    if (cached) {
      fs::create_directories(data() / "downloads");
      // The cache name is made of id, version and hash; a file under another name would not stand
      // in for the download. Overwriting is needed because a test may build the same component
      // more than once.
      fs::copy_file(test_tools::tool_archive(archive), data() / "downloads" / (id + "-1.0-" + entry.sha256),
                    fs::copy_options::overwrite_existing);
    }
    return entry;
  }
  // Outcomes in logged order for one stage. Progress records are left out so that exact lists can
  // be compared however many byte reports a run writes.
  [[nodiscard]] std::vector<std::string> outcomes(const std::string& stage) const {
    std::vector<std::string> out;
    for (const auto& record : test::read_log(test::logged_data_directory() / "logs" / "operations.jsonl"))
      if (record.stage == stage && record.outcome != "progress") out.push_back(record.outcome);
    return out;
  }

  test::ProgramDouble double_;
  test::ScratchDir scratch_{"tv-prepare"};
  std::optional<std::wstring> saved_path_;
  download::ByteProgress no_progress_ = [](std::string_view, std::string_view, std::uint64_t, std::uint64_t) {};
};

TEST_F(ToolPreparation, FoundToolsCostNoDownloadAndNoWrite) {
  const auto tools = test_tools::install_working_tools(scratch_.path(), "system-");
  double_.set_rules(tools.rules);
  SetEnvironmentVariableW(L"PATH", tools.path.c_str());

  // The manifest is empty, so any attempt to install a tool would fail for want of a component;
  // success shows that none was made.
  const auto record = prepare_managed_tools(data(), download::ReleaseManifest{1, {}}, no_progress_);
  ASSERT_TRUE(record) << record.error();
  // Tools found on PATH are used but not recorded as managed ones.
  EXPECT_TRUE(record->empty());
  for (const char* stage : {"tool_git", "tool_node", "tool_python", "tool_rg"})
    EXPECT_EQ(outcomes(stage), (std::vector<std::string>{"prepare_started", "already_available"})) << stage;
  EXPECT_FALSE(fs::exists(data() / "tool-paths.json"));
  // The lock file itself remains on disk after the run; only the hold on it ends, which the next
  // line proves by taking it.
  EXPECT_TRUE(fs::exists(data() / "runtime-prepare.lock"));
  EXPECT_TRUE(download::LockFile::acquire(data() / "runtime-prepare.lock")) << "the lock was released";
}

TEST_F(ToolPreparation, ASecondPreparationFailsAtOnce) {
  fs::create_directories(data());
  // Must stay alive until the end of the test, as it is what keeps the lock taken.
  const auto held = download::LockFile::acquire(data() / "runtime-prepare.lock");
  ASSERT_TRUE(held);
  // The git component is valid and cached, so the lock is the only thing in the way.
  EXPECT_EQ(prepare_managed_tools(data(), download::ReleaseManifest{1, {component("git", "git.zip")}}, no_progress_),
            std::unexpected(tool_preparation_busy()));
  // The refusal comes before any tool is looked at: no stage is logged and no version folder
  // appears.
  EXPECT_TRUE(outcomes("tool_git").empty());
  EXPECT_FALSE(fs::exists(data() / "versions" / "git"));
}

TEST_F(ToolPreparation, TheManifestMustHoldExactlyOneComponentForThisMachine) {
  auto other_machine = component("git", "git.zip");
  other_machine.architecture = "aarch64";
  auto other_case = component("git", "git.zip");
  // Ids are compared with case, so GIT does not count as git.
  other_case.id = "GIT";
  const std::string text = "下载清单缺少或重复当前电脑的 git 组件，请联系管理员";
  // The same text covers all three manifests: no entry, two entries that both fail to match, and
  // two that both match.
  const std::vector<std::vector<download::Component>> manifests{
      {}, {other_machine, other_case}, {component("git", "git.zip"), component("git", "git.zip")}};
  for (const auto& components : manifests)
    EXPECT_EQ(prepare_managed_tools(data(), download::ReleaseManifest{1, components}, no_progress_), std::unexpected(text));
  EXPECT_FALSE(fs::exists(data() / "versions" / "git")) << "nothing installed";
  // The manifest is empty here as well, yet the error names the folder: the path is checked before
  // the components.
  EXPECT_EQ(prepare_managed_tools(fs::path(L"relative\\data"), download::ReleaseManifest{1, {}}, no_progress_),
            std::unexpected(std::string("托管目录必须为绝对路径")));
}

TEST_F(ToolPreparation, ActivatesToolByToolAndStopsAtTheFirstFailure) {
  // A stale entry of an earlier run: dropped when the record is loaded.
  fs::create_directories(data() / "versions" / "rg" / "0.9-00");
  test::write_file(data() / "tool-paths.json",
                   json{{"rg", utf8(data() / "versions" / "rg" / "0.9-00" / "rg.exe")}}.dump());
  auto git = component("git", "git.zip");
  git.architecture = "x86_64";
  // Two git entries for different architectures are not duplicates; just the x86_64 one counts.
  auto git_elsewhere = git;
  git_elsewhere.architecture = "aarch64";
  download::ReleaseManifest manifest{1, {git_elsewhere, git, component("node", "node.zip"),
                                         component("python", "python.zip", false), component("rg", "rg.zip")}};

  // git and node come from the cache. Python is not cached, so its download fails at the closed
  // port, and rg is not reached although its archive is there.
  const auto failed = prepare_managed_tools(data(), manifest, no_progress_);
  EXPECT_EQ(failed, std::unexpected(std::string("下载连接失败，进度已保留")));
  // Read from disk because the failed call returns only an error text. The two entries show that
  // each activation is saved as it happens and survives a later failure.
  auto record = read_tool_paths(data());
  ASSERT_TRUE(record) << record.error();
  ASSERT_EQ(record->size(), 2u);
  EXPECT_TRUE(record->contains("git") && record->contains("node")) << "the stale rg entry is gone";
  EXPECT_EQ(outcomes("tool_python").back(), "failed");
  EXPECT_TRUE(outcomes("tool_rg").empty()) << "tools after the failure are not looked at";
  // The archive is moved into place before it is verified, and activation comes only after
  // verification has passed.
  EXPECT_EQ(outcomes("tool_node"),
            (std::vector<std::string>{"prepare_started", "extract_started", "extract_completed", "move_started",
                                      "move_completed", "verify_started", "verified", "activate_started", "activated"}));

  // The next run finds what was activated and goes on with Python.
  manifest.components[3] = component("python", "python.zip");
  // Only Python's entry was replaced; it sits at index 3 because git takes the first two places.
  const auto done = prepare_managed_tools(data(), manifest, no_progress_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->size(), 4u);
  EXPECT_EQ(read_tool_paths(data()), *done) << "the record on disk is the one returned";
  // PATH has not changed, so git is found this time through the record of the first run.
  EXPECT_EQ(outcomes("tool_git").back(), "already_available");
  EXPECT_EQ(outcomes("tool_rg").back(), "activated");
}

}  // namespace
}  // namespace tv::runtime
