// Reading the WebView2 check script's answer, the access-grant rule and its icacls
// arguments, and the Windows folder taken from SystemRoot.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/webview_check.hpp"

namespace tv::app {
namespace {

// The refusals have a fixed order: text that does not parse, then the build, then the version.
// "[19045,131]" parses but has neither field, so it gets the build text.
const std::string not_json = "无法检查界面组件";
const std::string no_build = "无法确定 Windows 版本";
const std::string no_version = "无法确定界面组件版本";

TEST(WebViewCheckOutput, ReadsBuildAndVersion) {
  struct Case {
    const char* output;
    WebViewCheckFacts facts;
  };
  // Key order, white space and additional fields make no difference, and zero is a valid number.
  // 18446744073709551615 is the largest unsigned 64-bit value and must come through unchanged.
  const Case cases[] = {
      {R"({"build":19045,"version":131})", {19045, 131}},
      {R"({"version":120,"build":22631,"extra":"ignored","more":[1,{}]})", {22631, 120}},
      {R"({"build":0,"version":0})", {0, 0}},
      {R"({"build":18446744073709551615,"version":1})", {18446744073709551615u, 1}},
      {" {\"build\" : 1 ,\n\"version\": 2} ", {1, 2}},
  };
  for (const auto& c : cases) {
    const auto facts = read_webview_check_output(c.output);
    // An assertion that ends the test, because the next line dereferences the result. The error is
    // read only when the check fails, when there is one.
    ASSERT_TRUE(facts.has_value()) << c.output << ": " << facts.error();
    EXPECT_EQ(*facts, c.facts) << c.output;
  }
}

TEST(WebViewCheckOutput, RefusesWhatIsNotJsonOrLacksAnInteger) {
  // The whole output must be one JSON document, so trailing text, a second document or a comment
  // is refused. A field must be written as a plain unsigned integer: 19045.0, 1e4 and even -0 are
  // not, and 18446744073709551616 is one more than 64 bits hold. Key names are case-sensitive.
  const std::pair<const char*, const std::string&> cases[] = {
      {"", not_json},
      {"INVALID_RUNTIME_SIGNATURE", not_json},
      {R"({"build":19045,"version":131)", not_json},
      {R"({"build":19045,"version":131} trailing)", not_json},
      {R"({"build":19045,"version":131}{})", not_json},
      {R"(//x
{"build":1,"version":1})", not_json},
      {"[19045,131]", no_build},
      {"19045", no_build},
      {"null", no_build},
      {R"({"version":131})", no_build},
      {R"({"build":"19045","version":131})", no_build},
      {R"({"build":-1,"version":131})", no_build},
      {R"({"build":-0,"version":131})", no_build},
      {R"({"build":19045.0,"version":131})", no_build},
      {R"({"build":1e4,"version":131})", no_build},
      {R"({"build":18446744073709551616,"version":131})", no_build},
      {R"({"build":null,"version":131})", no_build},
      {R"({"Build":19045,"version":131})", no_build},
      {R"({"build":19045})", no_version},
      {R"({"build":19045,"version":"131"})", no_version},
      {R"({"build":19045,"version":-120})", no_version},
      {R"({"build":19045,"version":120.5})", no_version},
      {R"({"build":19045,"version":true})", no_version},
  };
  for (const auto& [output, text] : cases) {
    const auto facts = read_webview_check_output(output);
    ASSERT_FALSE(facts.has_value()) << output;
    EXPECT_EQ(facts.error(), text) << output;
  }
}

TEST(PackageAccessGrant, OnlyUpToBuild21999WithRuntime120OrLater) {
  struct Case {
    WebViewCheckFacts facts;
    bool grant;
  };
  // The first row sits on both limits. 22000 with 120 misses only the build limit and 21999 with
  // 119 only the version limit, so each condition is tested alone. The largest 64-bit version
  // still gets the grant, as there is no upper bound.
  const Case cases[] = {
      {{21999, 120}, true},  {{19045, 131}, true},  {{0, 18446744073709551615u}, true},
      {{22000, 120}, false}, {{21999, 119}, false}, {{26100, 131}, false}, {{19045, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_package_access_grant(c.facts), c.grant) << c.facts.build << " " << c.facts.version;
}

TEST(PackageAccessGrant, FiveArgumentsInOrder) {
  // The folder must come first, followed by the grant switch and its two entries. The star marks a
  // SID instead of an account name, so the arguments do not depend on the language of Windows.
  // (OI)(CI) passes the read and execute right on to files and subfolders.
  EXPECT_EQ(package_access_grant_arguments(L"C:\\Program Files\\Tessarin\\Components\\WebView2"),
            (std::vector<std::wstring>{L"C:\\Program Files\\Tessarin\\Components\\WebView2", L"/grant",
                                       L"*S-1-15-2-2:(OI)(CI)(RX)", L"*S-1-15-2-1:(OI)(CI)(RX)", L"/q"}));
}

TEST(WindowsFolder, SystemRootOrCWindows) {
  EXPECT_EQ(windows_folder_or_default(std::wstring(L"D:\\WINNT")), L"D:\\WINNT");
  EXPECT_EQ(windows_folder_or_default(std::nullopt), L"C:\\Windows");
  // Three ways to break UTF-16: a high surrogate followed by an ordinary letter, a low surrogate
  // alone, and a high surrogate at the very end. Each must give the default folder, just as an
  // unset variable does.
  const std::wstring invalid[] = {std::wstring(1, wchar_t(0xD800)) + L"x", L"C:\\" + std::wstring(1, wchar_t(0xDC00)),
                                  L"C:\\W" + std::wstring(1, wchar_t(0xDBFF))};
  for (const auto& value : invalid) EXPECT_EQ(windows_folder_or_default(value), L"C:\\Windows");
  const std::wstring pair = L"C:\\" + std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)};  // one valid surrogate pair
  // 0xD83D and 0xDE00 together encode U+1F600, so surrogates as such are no reason to fall back.
  EXPECT_EQ(windows_folder_or_default(pair), pair);
}

}  // namespace
}  // namespace tv::app
