// The hermetic runner, probes, discovery and the component scan, with tool
// programs made from the program double.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "diagnostics/windows_path.hpp"
#include "program_double.hpp"
#include "runtime/tool_discovery.hpp"
#include "runtime/tool_record_files.hpp"
#include "tool_test_support.hpp"
#include "unix_link.hpp"

namespace tv::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_tools::utf8;

// Copies of a program double are installed under tool names and told what to answer, and then the
// runner, probe_tool, discover_tool and scan_component_directory are run on them. The folder in a
// copy's path ties things together: rules pick a copy by it, and calls_of finds that copy's calls
// by it, so folder names must stay distinct within a test. The recorded calls also show which
// candidates were never started.
class ToolDiscovery : public ::testing::Test {
 protected:
  // Calls made by the copy whose path holds `fragment`.
  [[nodiscard]] std::vector<json> calls_of(const std::string& fragment) const {
    std::vector<json> out;
    for (auto& call : double_.calls())
      if (call["self"].get<std::string>().find(fragment) != std::string::npos) out.push_back(call);
    return out;
  }
  // set_rules receives the whole collected list each time, so rules from earlier calls stay in
  // force, in the order they were added.
  void add_rules(const json& rules) {
    for (const auto& rule : rules) rules_.push_back(rule);
    double_.set_rules(rules_);
  }

  test::ProgramDouble double_;
  test::ScratchDir scratch_{"tv-tool-discovery"};
  json rules_ = json::array();
};

TEST_F(ToolDiscovery, RunnerGivesTheToolAHermeticEnvironmentAndTrimsItsAnswer) {
  const fs::path rg = scratch_ / "plain" / "rg.exe";
  test_tools::install_program(rg);
  // The spaces and line breaks on both sides must be gone from the answer, while the inner space
  // stays.
  add_rules(json::array({{{"program", "rg"}, {"stdout", " \r\n ripgrep 14.1.0 \r\n"}}}));
  // Set in the test's own process, because a child inherits its environment from there.
  for (const wchar_t* name : {L"PYTHONPATH", L"PYTHONHOME", L"VIRTUAL_ENV", L"NODE_OPTIONS", L"NODE_PATH"})
    SetEnvironmentVariableW(name, L"C:\\user-setting");
  // Set to the opposite of what the runner wants: the value has to be replaced by "false", not
  // merely kept when present.
  SetEnvironmentVariableW(L"npm_config_fund", L"true");

  // "two words" has to arrive as one argument, so the command line must quote it.
  EXPECT_EQ(run_tool_process(rg.native(), {L"--version", L"two words"}), "ripgrep 14.1.0");

  // A null value deletes a variable. This comes before the first ASSERT, which could leave the
  // test early and let the settings reach later tests.
  for (const wchar_t* name : {L"PYTHONPATH", L"PYTHONHOME", L"VIRTUAL_ENV", L"NODE_OPTIONS", L"NODE_PATH", L"npm_config_fund"})
    SetEnvironmentVariableW(name, nullptr);
  const auto calls = double_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const json& call = calls[0];
  EXPECT_EQ(call["args"], json::array({"--version", "two words"}));
  EXPECT_EQ(call["stdin"], "char") << "standard input is the null device";
  const std::string directory = call["cwd"];
  EXPECT_NE(directory.find("\\.tmp"), std::string::npos) << directory;
  EXPECT_FALSE(fs::exists(fs::path(diagnostics::utf8_to_utf16_lossy(directory)))) << "the working directory is removed";
  // Both configuration files are named inside the working directory, so npm and Git do not read
  // the user's own settings.
  const json expected_env = {
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"npm_config_ignore_scripts", "true"},
      {"npm_config_update_notifier", "false"},
      {"npm_config_audit", "false"},
      {"npm_config_fund", "false"},
      {"npm_config_userconfig", directory + "\\empty.npmrc"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", directory + "\\empty.gitconfig"},
  };
  // A missing variable reads as an empty string, so it shows as a mismatch instead of an
  // exception.
  for (const auto& [name, value] : expected_env.items()) EXPECT_EQ(call["env"].value(name, ""), value) << name;
  for (const char* name : {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "NODE_OPTIONS", "NODE_PATH"})
    EXPECT_FALSE(call["env"].contains(name)) << name;
}

// A tool may leave anything in its working directory, a link to a directory of the
// user's included: the clean-up removes the link itself and never what it reaches.
TEST_F(ToolDiscovery, RunnerRemovesItsWorkingDirectoryWithoutFollowingLinks) {
  // The link's target lies outside the working directory and has a nested folder, so a clean-up
  // that followed the link would lose files at either level.
  const fs::path precious = scratch_ / "precious";
  fs::create_directories(precious / "inner");
  test::write_file(precious / "keep.txt", "keep");
  test::write_file(precious / "inner" / "deep.txt", "deep");
  const fs::path rg = scratch_ / "plain" / "rg.exe";
  test_tools::install_program(rg);
  // The double leaves files of its own in the working directory, plus a link named "escape" to the
  // precious folder.
  add_rules(json::array({{{"program", "rg"},
                          {"litter_cwd", true},
                          {"link_in_cwd", {{"name", "escape"}, {"target", utf8(precious)}}},
                          {"stdout", "ripgrep 14.1.0"}}}));

  EXPECT_EQ(run_tool_process(rg.native(), {L"--version"}), "ripgrep 14.1.0");

  EXPECT_EQ(test::read_file(precious / "keep.txt"), "keep");
  EXPECT_EQ(test::read_file(precious / "inner" / "deep.txt"), "deep");
  const auto calls = double_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const fs::path directory = diagnostics::utf8_to_utf16_lossy(calls[0]["cwd"].get<std::string>());
  ASSERT_NE(directory.native().find(L"\\.tmp"), std::wstring::npos) << directory;
  // Wine cannot remove a Linux link to a directory with any Windows call (its
  // RemoveDirectoryW reads through the link), so there the folder keeps the link
  // and nothing else; Windows removes the link and then the folder.
  std::vector<std::wstring> left;
  // If the directory is gone, the iterator equals the end and the loop does not run.
  std::error_code absent;
  for (const auto& entry : fs::directory_iterator(directory, absent)) left.push_back(entry.path().filename().native());
  // Wine's ntdll exports this function and the one of Windows does not.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_FALSE(fs::exists(directory)) << "no .tmp folder is left";
    return;
  }
  // The other litter must be gone even where the link cannot be removed.
  EXPECT_EQ(left, std::vector<std::wstring>{L"escape"});
  // The test's own clean-up: the link from the Linux side, then the empty folder.
  test::run_unix_shell("rm -f '" + test::unix_path_of(directory / "escape") + "'");
  // Tries for about 5 seconds, 500 times 10 ms, until the folder can be removed.
  for (int i = 0; i < 500 && !RemoveDirectoryW(directory.c_str()); ++i) Sleep(10);
}

TEST_F(ToolDiscovery, RunnerRefusesFailuresAndCutsFloods) {
  const fs::path rg = scratch_ / "plain" / "rg.exe";
  test_tools::install_program(rg);
  // The output looks like a good answer, so the exit code alone must cause the refusal.
  add_rules(json::array({{{"program", "rg"}, {"match", "--fail"}, {"stdout", "ripgrep 1"}, {"exit_code", 2}},
                         {{"program", "rg"}, {"match", "--flood"}, {"flood_stdout_bytes", 1024 * 1024}}}));
  EXPECT_FALSE(run_tool_process(rg.native(), {L"--fail"}));
  const auto flood = run_tool_process(rg.native(), {L"--flood"});
  ASSERT_TRUE(flood);
  // Of the 1 MiB written, the first 64 KiB are kept, and the run still counts as a success.
  EXPECT_EQ(flood->size(), 65536u);
  // A program that does not exist is a failed result, not an exception.
  EXPECT_FALSE(run_tool_process((scratch_ / "none.exe").native(), {L"--version"}));
}

TEST_F(ToolDiscovery, AToolThatHangsIsStoppedAndTheNextCandidateTried) {
  const fs::path slow = scratch_ / "slow" / "rg.exe";
  const fs::path quick = scratch_ / "quick" / "rg.exe";
  test_tools::install_program(slow);
  test_tools::install_program(quick);
  // The slow copy would give a valid answer after a minute, so it is passed over for its delay and
  // not for its output.
  add_rules(json::array({{{"program", "rg"}, {"self_match", "\\slow\\"}, {"sleep_ms", 60000}, {"stdout", "ripgrep 1"}},
                         {{"program", "rg"}, {"self_match", "\\quick\\"}, {"stdout", "ripgrep 14.1.0"}}}));
  // The slow folder stands first, so the quick copy is reached only after the slow one has been
  // given up.
  const std::wstring path = slow.parent_path().native() + L";" + quick.parent_path().native();
  const auto found = discover_tool({}, "rg", path, run_tool_process);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executable, quick.native());
  EXPECT_EQ(found->directories, std::vector<std::wstring>{quick.parent_path().native()});
  // The slow copy was really started, and was not tried again.
  EXPECT_EQ(calls_of("\\slow\\").size(), 1u);
}

TEST_F(ToolDiscovery, GitBringsItsExecPathAndInstallationFolders) {
  const fs::path full = scratch_ / "gitfull";
  const fs::path bare = scratch_ / "gitbare";
  test_tools::install_git(full);
  test_tools::install_program(bare / "cmd" / "git.exe");
  // The exec-path folder exists here, but mingw64\bin and usr\bin do not.
  fs::create_directories(bare / "mingw64" / "libexec" / "git-core");
  add_rules(test_tools::working_rules("git", "\\gitfull\\", full));
  add_rules(test_tools::working_rules("git", "\\gitbare\\", bare));

  const auto probe = probe_tool((full / "cmd" / "git.exe").native(), "git", std::nullopt, run_tool_process);
  ASSERT_TRUE(probe);
  // The order is part of the result: the program's own folder, the exec-path, then mingw64\bin and
  // usr\bin.
  EXPECT_EQ(probe->directories, (std::vector<std::wstring>{(full / "cmd").native(),
                                                           (full / "mingw64" / "libexec" / "git-core").native(),
                                                           (full / "mingw64" / "bin").native(), (full / "usr" / "bin").native()}));
  const auto without_folders = probe_tool((bare / "cmd" / "git.exe").native(), "git", std::nullopt, run_tool_process);
  ASSERT_TRUE(without_folders);
  // Installation folders that do not exist are left out, and the probe still succeeds.
  EXPECT_EQ(without_folders->directories,
            (std::vector<std::wstring>{(bare / "cmd").native(), (bare / "mingw64" / "libexec" / "git-core").native()}));
}

TEST_F(ToolDiscovery, ToolsThatLieOrMissPartsAreRefused) {
  const fs::path liar = scratch_ / "liar";
  const fs::path node = scratch_ / "nodenocmd";
  const fs::path escaped = scratch_ / "versions" / "git" / "2-00";
  test_tools::install_program(liar / "rg.exe");
  test_tools::install_node(node);
  // Removes the command file but leaves npm's script, so npm itself can still answer.
  fs::remove(node / "npm.cmd");
  test_tools::install_git(escaped);
  // The name without a version number is not accepted as an answer.
  add_rules(json::array({{{"program", "rg"}, {"self_match", "\\liar\\"}, {"stdout", "ripgrep"}}}));
  add_rules(test_tools::working_rules("node", "\\nodenocmd\\", node));
  // A managed Git whose exec-path lies outside its version directory.
  add_rules(test_tools::working_rules("git", "\\versions\\git\\", scratch_ / "elsewhere"));
  // The folder outside exists, so the refusal is about where it lies and not about a missing
  // directory.
  fs::create_directories(scratch_ / "elsewhere" / "mingw64" / "libexec" / "git-core");

  EXPECT_FALSE(probe_tool((liar / "rg.exe").native(), "rg", std::nullopt, run_tool_process));
  EXPECT_FALSE(probe_tool((node / "node.exe").native(), "node", std::nullopt, run_tool_process));
  EXPECT_EQ(calls_of("\\nodenocmd\\").size(), 2u) << "npm answered, but npm.cmd is missing";
  // The same program is refused when its version directory is given and accepted without one, so
  // the check on the location applies to managed copies.
  EXPECT_FALSE(probe_tool((escaped / "cmd" / "git.exe").native(), "git", escaped.native(), run_tool_process));
  EXPECT_TRUE(probe_tool((escaped / "cmd" / "git.exe").native(), "git", std::nullopt, run_tool_process));
}

TEST_F(ToolDiscovery, NodeWithNpmIsAccepted) {
  const fs::path node = scratch_ / "nodefull";
  test_tools::install_node(node);
  add_rules(test_tools::working_rules("node", "\\nodefull\\", node));
  const auto probe = probe_tool((node / "node.exe").native(), "node", std::nullopt, run_tool_process);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->directories, std::vector<std::wstring>{node.native()});
  const auto calls = calls_of("\\nodefull\\");
  ASSERT_EQ(calls.size(), 2u);
  // npm is asked by running its script with the probed node.exe, not through npm.cmd; the first
  // call asked Node itself.
  EXPECT_EQ(calls[1]["args"], json::array({utf8(node / "node_modules" / "npm" / "bin" / "npm-cli.js"), "--version"}));
}

TEST_F(ToolDiscovery, PythonNeedsVenvAndPipAndItsOriginsInsideItsVersion) {
  const fs::path two = scratch_ / "py";
  test_tools::install_python(two, "python.exe");
  test_tools::install_python(two, "python3.exe");
  // python.exe reports version 2, so the search has to go on to python3.exe in the same folder.
  add_rules(json::array({{{"program", "python"}, {"match", "--version"}, {"stdout", "Python 2.7.18"}}}));
  add_rules(test_tools::working_rules("python3", "\\py\\", two));

  // Python 2 as python.exe, Python 3 as python3.exe in the same folder.
  const auto found = discover_tool({}, "python", two.native(), run_tool_process);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executable, (two / "python3.exe").native());
  EXPECT_EQ(found->directories, std::vector<std::wstring>{two.native()}) << "a missing Scripts folder is no failure";

  // The folder is made only now, so the same program gives one directory before and two after.
  fs::create_directories(two / "Scripts");
  const auto with_scripts = probe_tool((two / "python3.exe").native(), "python", std::nullopt, run_tool_process);
  ASSERT_TRUE(with_scripts);
  EXPECT_EQ(with_scripts->directories, (std::vector<std::wstring>{two.native(), (two / "Scripts").native()}));

  // The same answers from a managed copy whose origins lie outside its version.
  const fs::path managed = scratch_ / "data" / "versions" / "python" / "3.12-0b";
  // This copy's answers point to the py folder, outside the version directory passed to the probe.
  test_tools::install_python(managed, "python3.exe");
  add_rules(test_tools::working_rules("python3", "\\versions\\python\\", two));
  EXPECT_FALSE(probe_tool((managed / "python3.exe").native(), "python", managed.native(), run_tool_process));

  // Without venv, and without pip or a bundled ensurepip.
  const fs::path novenv = scratch_ / "novenv";
  const fs::path nopip = scratch_ / "nopip";
  test_tools::install_python(novenv, "python3.exe");
  test_tools::install_python(nopip, "python3.exe");
  // Both copies report 3.12.1, so their version is fine. The refusal has to come from the second
  // answer, where one lacks venv and the other lacks pip.
  add_rules(json::array(
      {{{"program", "python3"}, {"self_match", "\\novenv\\"}, {"match", "tessarin"}, {"stdout", test_tools::python_marker(novenv, false)}},
       {{"program", "python3"}, {"self_match", "\\nopip\\"}, {"match", "tessarin"}, {"stdout", test_tools::python_marker(nopip, true, false)}},
       {{"program", "python3"}, {"match", "--version"}, {"stdout", "Python 3.12.1"}}}));
  EXPECT_FALSE(probe_tool((novenv / "python3.exe").native(), "python", std::nullopt, run_tool_process));
  EXPECT_FALSE(probe_tool((nopip / "python3.exe").native(), "python", std::nullopt, run_tool_process));
}

TEST_F(ToolDiscovery, PathEntriesAreProbedOnceAndStoreAliasesNeverRun) {
  const fs::path alias = scratch_ / "Microsoft" / "WindowsApps";
  const fs::path tools = scratch_ / "tools";
  test_tools::install_program(alias / "rg.exe");
  test_tools::install_program(tools / "rg.exe");
  // The answer is wrong on purpose: an accepted one would end the search at the first folder, and
  // the call count would say nothing about the later entries.
  add_rules(json::array({{{"program", "rg"}, {"stdout", "not ripgrep"}}}));
  // After a relative entry and the alias folder, the tools folder follows by way of "..", plain,
  // with a trailing backslash and in quotes.
  const std::wstring path = L"bin;" + alias.native() + L";" + tools.native() + L"\\..\\tools;" + tools.native() + L";" +
                            tools.native() + L"\\;\"" + tools.native() + L"\"";
  EXPECT_FALSE(discover_tool({}, "rg", path, run_tool_process));
  EXPECT_TRUE(calls_of("WindowsApps").empty());
  EXPECT_EQ(calls_of("\\tools\\").size(), 1u) << "one directory written three ways is probed once";
}

TEST_F(ToolDiscovery, ACandidateThatLeadsIntoTheStoreAliasFolderNeverRuns) {
  const fs::path alias = scratch_ / "Microsoft" / "WindowsApps";
  test_tools::install_program(alias / "rg.exe");
  // The answer would be accepted, so a refusal cannot come from the output.
  add_rules(json::array({{{"program", "rg"}, {"stdout", "ripgrep 14.1.0"}}}));
  // The path given to the probe does not contain WindowsApps; only following the link reveals
  // where it leads.
  test::UnixLink link(alias, scratch_ / "innocent");
  EXPECT_FALSE(probe_tool((scratch_ / "innocent" / "rg.exe").native(), "rg", std::nullopt, run_tool_process));
  // The real location is checked before the program is started, not afterwards.
  EXPECT_TRUE(double_.calls().empty());
}

TEST_F(ToolDiscovery, TheRecordComesFirstAndABrokenRecordFallsBackToPath) {
  const fs::path data = scratch_ / "data";
  const fs::path managed = data / "versions" / "rg" / "14-00";
  const fs::path system = scratch_ / "system";
  test_tools::install_program(managed / "rg.exe");
  test_tools::install_program(system / "rg.exe");
  // Both copies give the same valid answer, so the order of the search alone decides which one is
  // found.
  add_rules(json::array({{{"program", "rg"}, {"stdout", "ripgrep 14.1.0"}}}));

  const ToolPaths record{{"rg", (managed / "rg.exe").native()}};
  const auto found = discover_tool(record, "rg", system.native(), run_tool_process);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executable, (managed / "rg.exe").native());

  const ToolPaths outside{{"rg", (system / "rg.exe").native()}};  // in no version directory
  // A record that cannot be used does not end the search: the PATH folder still gives an answer.
  EXPECT_EQ(discover_tool(outside, "rg", system.native(), run_tool_process)->executable, (system / "rg.exe").native());
  // The id must match exactly: "RG" finds nothing, though both the record and the PATH lead to
  // rg.exe.
  EXPECT_FALSE(discover_tool(record, "RG", system.native(), run_tool_process));
}

TEST_F(ToolDiscovery, AnExecutableReachedThroughALinkBringsBothDirectories) {
  const fs::path real = scratch_ / "real";
  test_tools::install_program(real / "rg.exe");
  add_rules(json::array({{{"program", "rg"}, {"stdout", "ripgrep 14.1.0"}}}));
  test::UnixLink link(real, scratch_ / "linked");
  const auto probe = probe_tool((scratch_ / "linked" / "rg.exe").native(), "rg", std::nullopt, run_tool_process);
  ASSERT_TRUE(probe);
  ASSERT_EQ(probe->directories.size(), 2u);
  // The directory as it was given comes first, followed by the one the link leads to.
  EXPECT_EQ(probe->directories[0], (scratch_ / "linked").native());
  // A resolved path may carry the verbatim prefix, so it is taken off both sides before they are
  // compared by the rules of Windows paths.
  EXPECT_TRUE(diagnostics::windows_paths_equal(without_verbatim_prefix(probe->directories[1]),
                                               *files::canonical_path(real.native()).transform(without_verbatim_prefix)));

  const auto direct = probe_tool((real / "rg.exe").native(), "rg", std::nullopt, run_tool_process);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->directories, std::vector<std::wstring>{real.native()}) << "no link: its directory once";
}

TEST_F(ToolDiscovery, ComponentScanFindsTheToolBreadthFirstWithinSixLevels) {
  const fs::path component = scratch_ / "component";
  // The archive's own top folder lies between the scan's root and the tool, so the scan has to go
  // down to find it.
  test_tools::install_git(component / "PortableGit");
  add_rules(test_tools::working_rules("git", "\\component\\", component / "PortableGit"));
  const auto found = scan_component_directory(component.native(), "git", run_tool_process);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->executable, (component / "PortableGit" / "cmd" / "git.exe").native());

  const fs::path deep = scratch_ / "deep";
  // The root counts as the first level, so folder 5 is the sixth and folder 6, with rg.exe in it,
  // the seventh.
  test_tools::install_program(deep / "1" / "2" / "3" / "4" / "5" / "6" / "rg.exe");
  add_rules(json::array({{{"program", "rg"}, {"stdout", "ripgrep 14.1.0"}}}));
  // A tool that lies too deep gives the same error as an archive without the tool.
  EXPECT_EQ(scan_component_directory(deep.native(), "rg", run_tool_process),
            std::unexpected(std::string("rg 资源包缺少完整可用的工具能力")));
  EXPECT_TRUE(calls_of("\\deep\\").empty()) << "the seventh level is never probed";

  const fs::path linked = scratch_ / "linkedcomponent";
  fs::create_directories(linked / "a" / "b");
  // The link lies three folders down. The scan has to stop with the error about links rather than
  // skip it and report a missing tool.
  test::UnixLink link(scratch_ / "deep", linked / "a" / "b" / "inner");
  EXPECT_EQ(scan_component_directory(linked.native(), "rg", run_tool_process),
            std::unexpected(std::string("组件包含链接或重解析点")));
}

}  // namespace
}  // namespace tv::runtime
