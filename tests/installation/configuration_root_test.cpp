// The rules a Codex home meets before the elevated save creates or locks any of
// its levels.
#include "installation/configuration_root.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tv::installation {
namespace {

TEST(ConfigurationRoot, PlainLocalHomesPass) {
  for (std::wstring_view root : {L"C:\\Users\\u\\.codex", L"d:/profile/.codex", L"\\\\?\\C:\\Users\\u\\.codex",
                                 L"C:\\codex.home\\con-fig", L"C:\\COM0\\LPT10\\CONSOLE\\NULL.d", L"C:\\用户\\代码 目录",
                                 L"C:\\a\\.gitignore", L"C:\\x\\COM1x"}) {
    EXPECT_TRUE(check_configuration_root(root)) << std::string(root.begin(), root.end());
  }
}

// Names that Windows reads otherwise than written, anywhere in the chain: a device
// name (with or without an extension), a trailing dot or blank, a character that
// no name may hold.
TEST(ConfigurationRoot, LevelsWindowsReadsOtherwiseAreRefusedWithTheComponentText) {
  for (std::wstring_view root : {
           L"C:\\codex-con\\CON", L"C:\\con\\.codex", L"C:\\u\\nul.txt", L"C:\\u\\Aux", L"C:\\u\\prn .log",
           L"C:\\u\\COM1", L"C:\\u\\lpt9.d", L"C:\\u\\COM\u00B9", L"C:\\u\\LPT\u00B3", L"C:\\u\\CONIN$",
           L"C:\\u\\conout$.x", L"\\\\?\\C:\\u\\CON",
           L"C:\\codex-dot.\\home", L"C:\\u\\codex-dot. ", L"C:\\u\\codex ", L"C:\\u\\codex.",
           L"C:\\u\\a?b", L"C:\\u\\a*b", L"C:\\u\\a<b", L"C:\\u\\a>b", L"C:\\u\\a|b", L"C:\\u\\a\"b",
           L"C:\\u\\a\tb", L"C:\\u\\home:stream", L"\\\\?\\C:\\u\\a/b",
       }) {
    const auto checked = check_configuration_root(root);
    ASSERT_FALSE(checked) << std::string(root.begin(), root.end());
    EXPECT_EQ(checked.error(), root_unsupported_component_text);
  }
}

TEST(ConfigurationRoot, RelativeRootsAndDriveRootsHaveNoName) {
  for (std::wstring_view root : {L"C:\\", L"relative\\.codex", L"C:relative", L""}) {
    const auto checked = check_configuration_root(root);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), root_not_absolute_text);
  }
  for (std::wstring_view root : {L"\\\\server\\share\\.codex", L"\\\\.\\C:\\x", L"C:\\a\\..\\b", L"C:\\a\\.\\b"}) {
    const auto checked = check_configuration_root(root);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), root_unsupported_component_text);
  }
}

}  // namespace
}  // namespace tv::installation
