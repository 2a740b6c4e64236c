// The data directory, the running executable, managed directories and the
// resource path check, on the disk of the test prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include "diagnostics/paths.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace {

using namespace tv::diagnostics;
using tv::test::ScratchDir;
namespace fs = std::filesystem;

// Checks the path rules on real files, each directory and resource test in a ScratchDir of its
// own. resolve_managed_directory must first judge the form of the root and the name, then go down
// level by level, creating what is missing and refusing links and files. check_resource_path
// follows like rules but creates nothing. Failures are told apart by their exact text, so these
// two strings must stay equal to what the functions return.
const std::string link_text = "托管目录包含链接、重解析点或非目录项";
const std::string resource_link_text = "离线资源包含链接、重解析点或非普通文件";

// The order matters: fs::is_empty throws on a missing path, and the first check keeps it from
// being asked.
bool is_empty_directory(const fs::path& path) { return fs::is_directory(path) && fs::is_empty(path); }

TEST(DataDirectory, LocalAppDataThenTessarinThenVelowyn) {
  auto directory = data_directory();
  ASSERT_TRUE(directory.has_value()) << directory.error();
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // Stops before a null pointer could reach fs::path. The expected value comes from the
  // environment, so the test follows whichever user the prefix has.
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(*directory, fs::path(local) / L"Tessarin" / L"Velowyn");
}

TEST(RunningExecutable, IsThisTestProgramsFile) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable.has_value());
  EXPECT_TRUE(executable->is_absolute());
  // Ties the test to the name of its build target; renaming the program means changing this too.
  EXPECT_EQ(executable->filename(), L"paths_test.exe");
  EXPECT_TRUE(fs::is_regular_file(*executable));
}

TEST(ManagedDirectory, CreatesEveryMissingLevelAndReturnsTheJoinedPath) {
  ScratchDir scratch;
  const fs::path data = scratch / L"Tessarin" / L"Velowyn";  // neither exists yet
  auto logs = resolve_managed_directory(data, L"logs");
  ASSERT_TRUE(logs.has_value()) << logs.error();
  // native() compares the exact text, so a prefix used inside the walk would show here.
  EXPECT_EQ(logs->native(), data.native() + L"\\logs");  // as joined, not "\\?\..."
  EXPECT_TRUE(fs::is_directory(*logs));

  // The second call finds each level in place, which must count as success and give the same path.
  auto again = resolve_managed_directory(data, L"logs");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *logs);

  for (const wchar_t* name : {L"downloads", L"installers", L"store-installer", L"versions"}) {
    auto managed = resolve_managed_directory(data, name);
    ASSERT_TRUE(managed.has_value()) << managed.error();
    // Looks at the path joined here, not at the returned one, so a directory made in the wrong
    // place cannot pass.
    EXPECT_TRUE(fs::is_directory(data / name));
  }
}

TEST(ManagedDirectory, SeveralPlainNames) {
  ScratchDir scratch;
  // Both separators must split into the same two names. The first round creates the levels, the
  // second meets them as existing.
  for (const wchar_t* relative : {L"Components/WebView2", L"Components\\WebView2"}) {
    auto web_view = resolve_managed_directory(scratch.path(), relative);
    ASSERT_TRUE(web_view.has_value()) << web_view.error();
    EXPECT_EQ(*web_view, scratch / L"Components" / L"WebView2");
    EXPECT_TRUE(fs::is_directory(scratch / L"Components" / L"WebView2"));
  }
}

TEST(ManagedDirectory, RefusesAnythingButPlainNamesBeforeTouchingTheDisk) {
  ScratchDir scratch;
  const fs::path root = scratch / L"root";
  // In the first eight pairs the name is at fault, in the last five the base is. "C:logs" and
  // "C:relative" depend on the drive's current directory, and "\rooted\only" has no drive, so none
  // of them is absolute on Windows.
  const std::pair<fs::path, std::wstring_view> cases[] = {
      {root, L""},           {root, L"..\\logs"},   {root, L"logs\\..\\x"}, {root, L"."},
      {root, L"C:logs"},     {root, L"\\logs"},     {root, L"/logs"},       {root, L"C:\\logs"},
      {L"relative\\root", L"logs"}, {root / L".." / L"root", L"logs"},      {root / L"." , L"logs"},
      {L"\\rooted\\only", L"logs"}, {L"C:relative", L"logs"},
  };
  for (const auto& [base, relative] : cases) {
    auto result = resolve_managed_directory(base, relative);
    ASSERT_FALSE(result.has_value()) << base.string() << " + " << fs::path(relative).string();
    EXPECT_EQ(result.error(), "托管目录路径无效");
  }
  // Not even root may exist. A walk that checked names as it went would have made root and logs
  // before meeting the ".." in "logs\..\x".
  EXPECT_TRUE(is_empty_directory(scratch.path()));
}

TEST(ManagedDirectory, RefusesAFileInPlaceOfADirectory) {
  ScratchDir scratch;
  tv::test::write_file(scratch / L"logs", "");
  auto result = resolve_managed_directory(scratch.path(), L"logs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), link_text);

  tv::test::write_file(scratch / L"file", "");
  // Here the file is an ancestor of the base, which shows that the base's own levels are checked
  // and not just the name below it.
  result = resolve_managed_directory(scratch / L"file" / L"Velowyn", L"logs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), link_text);
}

// A Linux link to a directory reads as a directory reparse point under Wine; the
// walk refuses it wherever it stands, even when it points inside the root.
TEST(ManagedDirectory, RefusesLinksAnywhereOnTheWay) {
  ScratchDir scratch;
  const fs::path real = scratch / L"real";
  fs::create_directories(real / L"Velowyn" / L"logs");

  // The data directory itself is a link.
  fs::create_directories(scratch / L"a" / L"Tessarin");
  // The target comes first, the place of the link second. The target holds a real logs directory,
  // so the refusal can come only from the link.
  tv::test::UnixLink link1(real / L"Velowyn", scratch / L"a" / L"Tessarin" / L"Velowyn");
  auto result = resolve_managed_directory(scratch / L"a" / L"Tessarin" / L"Velowyn", L"logs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), link_text);

  // An ancestor further up is a link.
  tv::test::UnixLink link2(real, scratch / L"b");
  // Behind this link the whole path exists as real\Velowyn\logs; a check of the last level alone
  // would accept it.
  result = resolve_managed_directory(scratch / L"b" / L"Velowyn", L"logs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), link_text);

  // The managed directory is a link to a directory inside the root.
  fs::create_directories(scratch / L"c" / L"inside");
  tv::test::UnixLink link3(scratch / L"c" / L"inside", scratch / L"c" / L"logs");
  result = resolve_managed_directory(scratch / L"c", L"logs");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), link_text);

  // A level below the link is never created.
  result = resolve_managed_directory(scratch / L"b" / L"Velowyn", L"fresh");
  // fresh is missing behind the link, so the walk has to stop at b before it creates anything. The
  // next check looks through real, where a directory made by way of the link would appear.
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(real / L"Velowyn" / L"fresh"));
}

TEST(ManagedDirectory, UnreadableAndUncreatableLevels) {
  ScratchDir scratch;
  // A name Windows cannot hold: reading its attributes fails with 123.
  auto result = resolve_managed_directory(scratch.path(), L"bad<name");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "无法检查托管目录");
  // A name too long for one component: Wine reads it as missing and cannot make it.
  result = resolve_managed_directory(scratch.path(), std::wstring(300, L'x'));
  // 300 characters exceed the 255 that Windows file systems allow for one name.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "无法创建托管目录");
  // Levels made before the failure stay.
  result = resolve_managed_directory(scratch / L"made", std::wstring(300, L'x'));
  ASSERT_FALSE(result.has_value());
  // The walk does not roll back: made was missing, was created first, and remains although the
  // next level failed. An error therefore does not mean that the disk is unchanged.
  EXPECT_TRUE(fs::is_directory(scratch / L"made"));
}

TEST(ResourcePath, PlainFilesAndDirectoriesOfTheExpectedKind) {
  ScratchDir scratch;
  fs::create_directories(scratch / L"Components" / L"Resources");
  tv::test::write_file(scratch / L"Components" / L"Resources" / L"runtime.signed.json", "{}");
  const fs::path file = scratch / L"Components" / L"Resources" / L"runtime.signed.json";
  const fs::path directory = scratch / L"Components" / L"Resources";

  // The same two paths pass with their right kinds; the table below swaps the kinds, so those
  // refusals are about the kind alone.
  EXPECT_TRUE(check_resource_path(file, ResourceKind::file).has_value());
  EXPECT_TRUE(check_resource_path(directory, ResourceKind::directory).has_value());

  struct Case {
    fs::path path;
    ResourceKind kind;
    std::string text;
  };
  // The last three entries fail by their form: one is relative, two keep a ".." or "." because
  // joining an fs::path does not normalise it. Both dotted paths lead to something that exists, so
  // reading the disk would not reveal the fault. For the path below a file, the file is met before
  // the missing entry, hence the link text and not the unreadable one.
  const Case cases[] = {
      {file, ResourceKind::directory, resource_link_text},
      {directory, ResourceKind::file, resource_link_text},
      {file / L"below", ResourceKind::file, resource_link_text},  // a file as an ancestor
      {directory / L"missing.json", ResourceKind::file, "无法读取离线资源路径"},
      {scratch / L"missing" / L"dir", ResourceKind::directory, "无法读取离线资源路径"},
      {L"Components\\Resources", ResourceKind::directory, "离线资源路径无效"},
      {directory / L".." / L"Resources", ResourceKind::directory, "离线资源路径无效"},
      {directory / L"." / L"runtime.signed.json", ResourceKind::file, "离线资源路径无效"},
  };
  for (const auto& c : cases) {
    auto result = check_resource_path(c.path, c.kind);
    ASSERT_FALSE(result.has_value()) << c.path.string();
    EXPECT_EQ(result.error(), c.text) << c.path.string();
  }
  // Nothing is created on the way.
  EXPECT_FALSE(fs::exists(scratch / L"missing"));
}

TEST(ResourcePath, RefusesLinkedDirectories) {
  ScratchDir scratch;
  fs::create_directories(scratch / L"real" / L"Resources");
  tv::test::write_file(scratch / L"real" / L"Resources" / L"runtime.signed.json", "{}");
  // Through this link the JSON file can be reached as a regular file, so the first case fails only
  // because of its ancestor.
  tv::test::UnixLink link4(scratch / L"real", scratch / L"Components");
  // This link stays inside real and points to a proper directory; that does not excuse it.
  tv::test::UnixLink link5(scratch / L"real" / L"Resources", scratch / L"real" / L"Linked");

  const std::pair<fs::path, ResourceKind> cases[] = {
      {scratch / L"Components" / L"Resources" / L"runtime.signed.json", ResourceKind::file},  // ancestor
      {scratch / L"Components", ResourceKind::directory},                                    // the target
      {scratch / L"real" / L"Linked", ResourceKind::directory},
  };
  for (const auto& [path, kind] : cases) {
    auto result = check_resource_path(path, kind);
    ASSERT_FALSE(result.has_value()) << path.string();
    EXPECT_EQ(result.error(), resource_link_text) << path.string();
  }
}

}  // namespace
