/*
 * Pins down how choose_codex_home turns a profile folder, an optional variable value and a data
 * directory callback into a home path or an error text. Home wraps that call: its operator()
 * passes the arguments on and supplies a callback that counts its calls and answers with
 * data_result. Results are compared with literal paths and messages, so the tests read no real
 * folder or environment variable.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/codex_home.hpp"

namespace {

using tv::config::choose_codex_home;

const std::wstring profile = L"C:\\Users\\Ann";
const std::wstring data = L"C:\\Users\\Ann\\AppData\\Local\\Tessarin\\Velowyn";

// data_calls adds up over all calls made on one object, so a test that expects 1 needs a fresh
// Home for each value.
struct Home {
  int data_calls = 0;
  std::expected<std::wstring, std::string> data_result = data;

  std::expected<std::wstring, std::string> operator()(std::optional<std::wstring> variable,
                                                      std::optional<std::wstring> profile_folder = profile) {
    return choose_codex_home(profile_folder, variable, [this] {
      ++data_calls;
      return data_result;
    });
  }
};

TEST(CodexHome, UnsetOrEmptyVariableGivesTheProfileDefaultWithoutTheDataDirectory) {
  Home home;
  EXPECT_EQ(home(std::nullopt), L"C:\\Users\\Ann\\.codex");
  EXPECT_EQ(home(L""), L"C:\\Users\\Ann\\.codex");
  EXPECT_EQ(home.data_calls, 0);
  EXPECT_EQ(home(std::nullopt, L"C:\\Users\\Ann\\"), L"C:\\Users\\Ann\\.codex");
}

TEST(CodexHome, NoProfileFolderFailsEvenWithAValidVariable) {
  Home home;
  EXPECT_EQ(home(L"D:\\codex", std::nullopt).error(), "无法定位用户目录");
  EXPECT_EQ(home(std::nullopt, std::nullopt).error(), "无法定位用户目录");
}

TEST(CodexHome, TheDataDirectoryProfileMeansTheDefaultComparedComponentByComponent) {
  const std::wstring default_home = L"C:\\Users\\Ann\\.codex";
  const std::wstring same[] = {
      data + L"\\codex-profile",
      L"C:/Users/Ann/AppData/Local/Tessarin/Velowyn/codex-profile",
      data + L"\\codex-profile\\",
      L"C:\\\\Users\\Ann\\.\\AppData\\Local\\\\Tessarin\\Velowyn\\codex-profile//",
      L"c:\\Users\\Ann\\AppData\\Local\\Tessarin\\Velowyn\\codex-profile",
  };
  for (const auto& variable : same) {
    Home home;
    EXPECT_EQ(home(variable), default_home);
    EXPECT_EQ(home.data_calls, 1);
  }
  const std::wstring other[] = {
      data + L"\\Codex-Profile",
      data + L"\\codex-profile\\sub",
      L"C:\\users\\Ann\\AppData\\Local\\Tessarin\\Velowyn\\codex-profile",
      data + L"\\codex-profile\\..",
  };
  for (const auto& variable : other) EXPECT_EQ(Home{}(variable), variable);
}

TEST(CodexHome, OnlyWindowsAbsolutePathsAreAcceptedAndReturnedUnchanged) {
  const std::wstring accepted[] = {
      L"D:\\codex", L"D:/codex/", L"\\\\server\\share\\codex", L"//server/share/codex", L"\\\\?\\D:\\codex",
      L"\\\\?\\UNC\\server\\share\\codex", L"\\\\.\\pipe\\x", L"D:\\codex\\.\\..\\x",
  };
  for (const auto& variable : accepted) EXPECT_EQ(Home{}(variable), variable);
  // D:codex depends on the current folder of drive D and \codex on the current drive, so neither
  // is absolute; \\server lacks a share.
  const std::wstring refused[] = {L"codex", L".\\codex", L"\\codex", L"/codex", L"D:codex", L"D:", L"\\\\server"};
  for (const auto& variable : refused) EXPECT_EQ(Home{}(variable).error(), "CODEX_HOME 必须是绝对路径");
}

TEST(CodexHome, DataDirectoryFailureIsPassedOnUnchanged) {
  Home home;
  home.data_result = std::unexpected(std::string("无法定位本机应用数据目录"));
  // An absolute variable still has to be compared with the data directory, so a failed lookup wins
  // even over D:\codex.
  EXPECT_EQ(home(L"D:\\codex").error(), "无法定位本机应用数据目录");
}

TEST(CodexHome, AVariableThatIsNotValidUnicodeIsRefusedNotConverted) {
  std::wstring lone_high = L"D:\\codex";
  lone_high.push_back(static_cast<wchar_t>(0xD800));
  std::wstring lone_low = L"D:\\";
  lone_low.push_back(static_cast<wchar_t>(0xDC00));
  lone_low += L"x";
  // Both halves are present, but low before high is not a valid UTF-16 pair.
  std::wstring swapped = L"D:\\";
  swapped.push_back(static_cast<wchar_t>(0xDC00));
  swapped.push_back(static_cast<wchar_t>(0xD800));
  for (const auto& variable : {lone_high, lone_low, swapped})
    EXPECT_EQ(Home{}(variable).error(), "CODEX_HOME 必须是有效的 Unicode 路径");
  // A relative path that is not Unicode either: the Unicode text comes first.
  std::wstring relative = L"codex";
  relative.push_back(static_cast<wchar_t>(0xDFFF));
  EXPECT_EQ(Home{}(relative).error(), "CODEX_HOME 必须是有效的 Unicode 路径");
}

}  // namespace
