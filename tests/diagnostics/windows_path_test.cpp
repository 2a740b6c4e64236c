// Windows path components, split the same way in every build.
#include <gtest/gtest.h>

#include "diagnostics/windows_path.hpp"

namespace {

using namespace tv::diagnostics;

struct Split {
  std::wstring_view path;
  PathPrefixKind kind;
  std::wstring_view prefix;
  bool root;
  std::vector<std::wstring> names;  // "." and ".." appear as themselves
  bool absolute;
};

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
  EXPECT_EQ(split_windows_path(L"C:\\a\\..\\b").components[1].kind, PathComponentKind::parent_dir);
}

TEST(WindowsPath, PlainRelativePaths) {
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
  EXPECT_EQ(final_name(L"C:\\"), L"");
  EXPECT_EQ(final_name(L"C:\\a\\.."), L"");
}

}  // namespace
