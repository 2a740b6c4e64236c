// Windows path components, split the same way in every build.
#include <gtest/gtest.h>

#include "diagnostics/windows_path.hpp"

namespace {

using namespace tv::diagnostics;

// Checks two readings of Windows paths against literal strings, without touching a file system.
// The plain split, whose expected results fill rows of this type, keeps the text as written,
// including dots and a lower-case drive letter. The comparison form evens out such differences
// where they do not change the meaning. The remaining tests cover plain relative paths, final
// names, equality and the chain of parent levels.
struct Split {
  std::wstring_view path;
  PathPrefixKind kind;
  std::wstring_view prefix;
  bool root;
  std::vector<std::wstring> names;  // "." and ".." appear as themselves
  bool absolute;
};

// Root and absolute are separate facts: \rooted\only has a root but no drive, so it is not
// absolute, while //server/share is absolute without a root.
TEST(WindowsPath, SplitsPrefixRootAndComponents) {
  using K = PathPrefixKind;
  const Split cases[] = {
      {L"C:\\Users\\a\\AppData", K::disk, L"C:", true, {L"Users", L"a", L"AppData"}, true},
      {L"c:/Users//a/", K::disk, L"c:", true, {L"Users", L"a"}, true},
      {L"C:relative\\x", K::disk, L"C:", false, {L"relative", L"x"}, false},
      {L"\\rooted\\only", K::none, L"", true, {L"rooted", L"only"}, false},
      {L"Components/WebView2", K::none, L"", false, {L"Components", L"WebView2"}, false},
      {L"\\\\server\\share\\dir", K::unc, L"\\\\server\\share", true, {L"dir"}, true},
      {L"//server/share", K::unc, L"//server/share", false, {}, true},
      {L"\\\\?\\C:\\a/b\\c", K::verbatim_disk, L"\\\\?\\C:", true, {L"a/b", L"c"}, true},
      {L"\\\\?\\UNC\\srv\\sh\\x", K::verbatim_unc, L"\\\\?\\UNC\\srv\\sh", true, {L"x"}, true},
      {L"\\\\?\\Volume{1}\\x", K::verbatim, L"\\\\?\\Volume{1}", true, {L"x"}, true},
      {L"\\\\.\\pipe\\name", K::device, L"\\\\.\\pipe", true, {L"name"}, true},
      {L"C:\\a\\.\\b\\..\\c", K::disk, L"C:", true, {L"a", L".", L"b", L"..", L"c"}, true},
      {L"", K::none, L"", false, {}, false},
  };
  for (const auto& c : cases) {
    const WindowsPath split = split_windows_path(c.path);
    EXPECT_EQ(split.prefix_kind, c.kind) << c.path.data();
    EXPECT_EQ(split.prefix, c.prefix) << c.path.data();
    EXPECT_EQ(split.has_root, c.root) << c.path.data();
    std::vector<std::wstring> names;
    for (const auto& component : split.components) names.push_back(component.text);
    EXPECT_EQ(names, c.names) << c.path.data();
    EXPECT_EQ(split.is_absolute(), c.absolute) << c.path.data();
  }
}

TEST(WindowsPath, DotsAreNotPlainNames) {
  EXPECT_TRUE(split_windows_path(L"C:\\a\\b").has_only_names());
  EXPECT_FALSE(split_windows_path(L"C:\\a\\.\\b").has_only_names());
  EXPECT_FALSE(split_windows_path(L"C:\\a\\..").has_only_names());
  EXPECT_TRUE(split_windows_path(L"C:\\a\\...").has_only_names());
  // Prefix and root are not among the components: a is 0, .. is 1 and b is 2.
  EXPECT_EQ(split_windows_path(L"C:\\a\\..\\b").components[1].kind, PathComponentKind::parent_dir);
}

TEST(WindowsPath, PlainRelativePaths) {
  // Plain relative means at least one name and no prefix, root or dot component. C:logs fails
  // because it depends on the current directory of drive C.
  const std::pair<std::wstring_view, bool> cases[] = {
      {L"logs", true},           {L"Components/WebView2", true}, {L"Components\\WebView2", true},
      {L"", false},              {L"..\\logs", false},           {L".", false},
      {L"a\\..\\b", false},      {L"C:logs", false},             {L"\\logs", false},
      {L"/logs", false},         {L"\\\\server\\share", false},  {L"C:\\logs", false},
  };
  for (auto [path, plain] : cases) EXPECT_EQ(is_plain_relative(split_windows_path(path)), plain) << path.data();
}

TEST(WindowsPath, FinalName) {
  EXPECT_EQ(final_name(L"C:\\Users\\a\\.codex\\config.toml.bak-xyz"), L"config.toml.bak-xyz");
  EXPECT_EQ(final_name(L"C:\\Users\\a\\"), L"a");
  // An empty result means there is no name to give, as for a bare root or a final "..".
  EXPECT_EQ(final_name(L"C:\\"), L"");
  EXPECT_EQ(final_name(L"C:\\a\\.."), L"");
}

TEST(WindowsPath, ComponentsOfPrefixedPaths) {
  // The comparison form upper-cases the drive and drops the inner dot and the extra separators, so
  // this path reads the same as C:\a\b\c.
  auto disk = parse_windows_path(L"c:/a//b/./c/");
  EXPECT_EQ(disk.prefix, PathPrefixKind::disk);
  EXPECT_EQ(disk.prefix_text, L"C:");
  EXPECT_TRUE(disk.has_root);
  EXPECT_EQ(disk.components, (std::vector<std::wstring>{L"a", L"b", L"c"}));
  auto verbatim = parse_windows_path(L"\\\\?\\C:\\a/b\\.\\c");
  EXPECT_EQ(verbatim.prefix, PathPrefixKind::verbatim_disk);
  EXPECT_EQ(verbatim.components, (std::vector<std::wstring>{L"a/b", L".", L"c"}));
  auto unc = parse_windows_path(L"\\\\srv\\share\\a");
  EXPECT_EQ(unc.prefix, PathPrefixKind::unc);
  EXPECT_EQ(unc.prefix_text, L"srv\\share");
  EXPECT_EQ(unc.components, (std::vector<std::wstring>{L"a"}));
  EXPECT_FALSE(windows_paths_equal(L"C:\\a", L"C:a"));
  EXPECT_FALSE(windows_paths_equal(L"\\\\?\\C:\\a", L"C:\\a"));
  EXPECT_TRUE(windows_paths_equal(L"./a", L".\\a\\"));
  EXPECT_FALSE(windows_paths_equal(L"./a", L"a"));
}

TEST(WindowsPath, LevelsAndFinalNameForTheHome) {
  // Levels run from the root down to the path itself. The root keeps its backslash, since C: alone
  // would mean the drive's current directory.
  EXPECT_EQ(windows_path_levels(L"C:\\Users\\Ann\\.codex\\"),
            (std::vector<std::wstring>{L"C:\\", L"C:\\Users", L"C:\\Users\\Ann", L"C:\\Users\\Ann\\.codex"}));
  EXPECT_EQ(windows_path_levels(L"\\\\srv\\share\\a"), (std::vector<std::wstring>{L"\\\\srv\\share\\", L"\\\\srv\\share\\a"}));
  EXPECT_EQ(windows_path_levels(L"\\\\?\\D:\\x"), (std::vector<std::wstring>{L"\\\\?\\D:\\", L"\\\\?\\D:\\x"}));
  EXPECT_TRUE(windows_path_levels(L"relative\\x").empty());

  auto home = split_final_name(L"D:/codex/home/");
  // Stops the test on an empty result, because the next lines dereference it.
  ASSERT_TRUE(home);
  EXPECT_EQ(home->parent, L"D:\\codex");
  EXPECT_EQ(home->name, L"home");
  auto top = split_final_name(L"D:\\codex");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->parent, L"D:\\");
  auto drive_relative = split_final_name(L"D:a\\b");
  ASSERT_TRUE(drive_relative);
  // No backslash may appear after the drive: D:\a would be a different folder.
  EXPECT_EQ(drive_relative->parent, L"D:a");
  EXPECT_FALSE(split_final_name(L"D:\\"));
  EXPECT_FALSE(split_final_name(L"D:\\codex\\.."));
  EXPECT_FALSE(split_final_name(L""));
}

// The comparison form keeps what the plain split reads differently: a verbatim
// prefix that is not exactly "UNC\" or a drive stays a verbatim name, a UNC path
// has a root only with both server and share, and "." counts only where kept.
TEST(WindowsPath, ComparisonFormOfUnusualPrefixes) {
  using K = PathPrefixKind;
  const struct {
    std::wstring_view path;
    K kind;
    std::wstring_view prefix_text;
    bool root;
    std::vector<std::wstring> components;
    bool absolute;
  } cases[] = {
      {L"\\\\?\\unc\\srv\\sh\\x", K::verbatim, L"unc", true, {L"srv", L"sh", L"x"}, true},
      {L"\\\\?\\UNC\\srv\\sh\\.\\x", K::verbatim_unc, L"srv\\sh", true, {L".", L"x"}, true},
      {L"\\\\?\\c:x\\y", K::verbatim, L"c:x", true, {L"y"}, true},
      {L"\\\\?\\c:", K::verbatim_disk, L"C:", true, {}, true},
      {L"\\\\srv", K::unc, L"srv\\", false, {}, false},
      {L"//./pipe/x", K::device, L"pipe", true, {L"x"}, true},
      {L"./a/./b", K::none, L"", false, {L".", L"a", L"b"}, false},
      {L"c:./a", K::disk, L"C:", false, {L"a"}, false},
  };
  for (const auto& c : cases) {
    const WindowsPathParts parts = parse_windows_path(c.path);
    EXPECT_EQ(parts.prefix, c.kind) << c.path.data();
    EXPECT_EQ(parts.prefix_text, c.prefix_text) << c.path.data();
    EXPECT_EQ(parts.has_root, c.root) << c.path.data();
    EXPECT_EQ(parts.components, c.components) << c.path.data();
    EXPECT_EQ(windows_path_is_absolute(c.path), c.absolute) << c.path.data();
  }
}

}  // namespace
