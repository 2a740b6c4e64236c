// The registration rows of the official package: reading the script's answer, the
// identity rules in their order, the executable path and the path comparison.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

#include "windows_app/official_package.hpp"

namespace tv::windows_app {
namespace {

using nlohmann::ordered_json;

// Feeds hand-built registration rows to the package rules as JSON text and checks the path or the
// refusal that comes back. official_row is the passing baseline; verify_with changes one member of
// it, row_of sends it through parse_package_rows, and verify_official_package judges the result,
// so a refusal can be traced to a single value. Later tests hand whole arrays to
// decide_lookup_output, where the order of the rows and the form of the document count as well.
// The last test compares paths after normalising. The helpers build a fresh row on each call and
// keep no state between cases.
constexpr std::string_view text_identity = "已注册的同名程序未通过官方包身份或状态检查，请检查安装来源";
constexpr std::string_view text_architecture = "当前助手需要 Windows x64 官方 Codex";
constexpr std::string_view text_version = "官方应用的版本元数据无效，请重新检查安装";
constexpr std::string_view text_entry = "官方应用入口与已核验形式不一致，请更新助手后重试";
constexpr std::string_view text_location = "官方应用安装路径无效";
constexpr std::string_view text_relative = "官方应用入口包含不安全的相对路径";

// This row has to keep passing: the refusal cases break one member of it, and a second fault here
// would let an earlier rule answer in their place.
ordered_json official_row() {
  return {{"name", "OpenAI.Codex"},
          {"publisher", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"},
          {"family", "OpenAI.Codex_2p2nqsd0c76g0"},
          {"version", "26.1001.1.0"},
          {"architecture", "X64"},
          {"status", "Ok"},
          {"signature", "Store"},
          {"development", false},
          {"location", "C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1001.1.0_x64__2p2nqsd0c76g0"},
          {"app_id", "App"},
          {"entry_point", "Windows.FullTrustApplication"},
          {"executable", "app\\Codex.exe"}};
}

// Goes through the text and the parser instead of filling a Package by hand, so a case covers
// reading as well as judging. EXPECT_TRUE records a failure but does not return, hence the empty
// Package that keeps front() off an empty vector.
Package row_of(const ordered_json& value) {
  // array() states the wrapping outright; braces around a single nlohmann value may be taken as a
  // copy of it, depending on the compiler.
  auto rows = parse_package_rows(ordered_json::array({value}).dump());
  EXPECT_TRUE(rows && rows->size() == 1) << value.dump();
  return rows && !rows->empty() ? rows->front() : Package{};
}

std::expected<std::wstring, std::string> verify_with(const char* key, const ordered_json& value) {
  ordered_json row = official_row();
  // An unknown key would be added, not reported, and the parser skips unknown members, so a
  // misspelt key leaves the row passing.
  row[key] = value;
  return verify_official_package(row_of(row));
}

TEST(OfficialPackageRules, OfficialRowGivesTheExecutableUnderItsLocation) {
  const auto path = verify_official_package(row_of(official_row()));
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, L"C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1001.1.0_x64__2p2nqsd0c76g0\\app\\Codex.exe");
  // A "/" in the executable becomes a backslash in the result, while the letter case of "EXE" is
  // kept.
  EXPECT_EQ(verify_with("executable", "app/Codex.EXE").value(),
            L"C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1001.1.0_x64__2p2nqsd0c76g0\\app\\Codex.EXE");
  // The location already ends in a separator, and the join must not add a second one.
  EXPECT_EQ(verify_with("location", "D:\\Apps\\").value(), L"D:\\Apps\\app\\Codex.exe");
}

TEST(OfficialPackageRules, EachRuleRefusesWithItsTextInOrder) {
  struct Case {
    const char* key;
    ordered_json value;
    std::string_view text;
  };
  // The identity members are compared exactly, so "ok" is not "Ok". "C:Codex" and "\Program
  // Files\Codex" are refused because Windows completes them from the current directory or drive.
  // Two texts answer for a bad executable: a colon, a quote or a control character such as U+0085
  // gives the location text, while empty, dotted or space-ended segments and a wrong extension
  // give the relative-path text.
  const Case cases[] = {
      {"name", "OpenAI.codex", text_identity},
      {"publisher", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5C", text_identity},
      {"family", "OpenAI.Codex_2p2nqsd0c76g1", text_identity},
      {"signature", "Developer", text_identity},
      {"development", true, text_identity},
      {"status", "ok", text_identity},
      {"architecture", "x86", text_architecture},
      {"architecture", "Arm64", text_architecture},
      {"architecture", "x64 ", text_architecture},
      {"architecture", "x6", text_architecture},
      {"version", "1.2.3.65536", text_version},
      {"version", "1.2.3", text_version},
      {"version", "1.2.3.4.5", text_version},
      {"version", "1..3.4", text_version},
      {"version", "1.2.3.-4", text_version},
      {"version", "1.2.3.+", text_version},
      {"version", "1.2.3.4a", text_version},
      {"version", "", text_version},
      {"app_id", "app", text_entry},
      {"entry_point", "Windows.UniversalApplication", text_entry},
      {"location", "C:Codex", text_location},
      {"location", "Program Files\\Codex", text_location},
      {"location", "\\Program Files\\Codex", text_location},
      {"location", "C:\\Tools\\..\\Codex", text_location},
      {"location", "\\\\?\\C:\\Tools\\.\\Codex", text_location},
      {"location", "\\\\?\\C:\\Tools\\..\\Codex", text_location},
      {"executable", "C:\\Codex.exe", text_location},
      {"executable", "app\\\"Codex.exe", text_location},
      {"executable", "app\\Codex.exe\n", text_location},
      {"executable", "app\\Co\u0085dex.exe", text_location},
      {"executable", "..\\Codex.exe", text_relative},
      {"executable", "\\Codex.exe", text_relative},
      {"executable", "app\\\\Codex.exe", text_relative},
      {"executable", "app\\.\\Codex.exe", text_relative},
      {"executable", "app.\\Codex.exe", text_relative},
      {"executable", "app \\Codex.exe", text_relative},
      {"executable", "app\\Codex.exe.", text_relative},
      {"executable", "app\\Codex.exe ", text_relative},
      {"executable", "app\\Codex.com", text_relative},
      {"executable", "", text_relative},
  };
  for (const Case& c : cases) {
    const auto result = verify_with(c.key, c.value);
    // Has to be an ASSERT: calling error() on an expected that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(result.has_value()) << c.key << "=" << c.value.dump();
    EXPECT_EQ(result.error(), c.text) << c.key << "=" << c.value.dump();
  }
  // An earlier rule decides when several are broken.
  ordered_json row = official_row();
  // Status belongs to the identity group, so its text wins over those for "x86" and "..\x.exe".
  row["status"] = "Staged";
  row["architecture"] = "x86";
  row["executable"] = "..\\x.exe";
  EXPECT_EQ(verify_official_package(row_of(row)).error(), text_identity);
}

TEST(OfficialPackageRules, AcceptedFormsOfVersionLocationAndExecutable) {
  // 65535 is the highest part accepted, one below the 65536 refused above. A leading plus or
  // leading zeros pass, but a plus with no digits after it was refused.
  for (const char* version : {"1.2.3.65535", "+1.2.3.4", "0.0.0.0", "00001.2.3.4"})
    EXPECT_TRUE(verify_with("version", version).has_value()) << version;
  // A "." segment or a doubled separator passes in an ordinary path. Behind the "\\?\" prefix the
  // same "." was refused above, since Windows does not normalise such paths; ".." is refused in
  // both.
  for (const char* location : {"C:\\Tools\\.\\Codex", "C:/Tools//Codex", "\\\\server\\share\\Codex", "\\\\?\\C:\\Codex",
                               "\\\\.\\C:\\Codex"})
    EXPECT_TRUE(verify_with("location", location).has_value()) << location;
  EXPECT_TRUE(verify_with("executable", ".exe").has_value()) << "a segment that is the extension alone";
  EXPECT_TRUE(verify_with("architecture", "x64").has_value());
}

TEST(OfficialPackageRules, SmallHelpers) {
  EXPECT_TRUE(is_x64("X64"));
  EXPECT_TRUE(is_x64("x64 "));  // only the first three; the caller tests the length
  // Shorter than the three characters compared, so the answer must be false without reading past
  // the end.
  EXPECT_FALSE(is_x64("x6"));
  EXPECT_FALSE(is_x64("x86"));
  EXPECT_TRUE(has_exe_extension(".EXE"));
  EXPECT_TRUE(has_exe_extension("a.Exe"));
  EXPECT_FALSE(has_exe_extension("exe"));
  EXPECT_FALSE(has_exe_extension("a.exe "));
}

// Rows stand newest first. The first one that passes gives the path; when none passes, the last
// row's text is returned, so {failing, x86} reports the architecture and {x86, failing} the
// identity. An empty array is a success that holds NoRegistration, not an error.
TEST(OfficialPackageRules, RowsDecideInTheScriptsOrder) {
  ordered_json failing = official_row();
  failing["signature"] = "Developer";
  ordered_json x86 = official_row();
  x86["architecture"] = "x86";
  ordered_json older = official_row();
  older["location"] = "C:\\Older";

  // The braced lists passed to this become JSON arrays because their elements are objects;
  // nlohmann would build an object from pairs that start with a string.
  auto decide = [](const ordered_json& rows) { return decide_lookup_output(rows.dump()); };
  EXPECT_TRUE(std::holds_alternative<NoRegistration>(decide(ordered_json::array()).value()));
  EXPECT_EQ(std::get<std::wstring>(decide({failing, older}).value()), L"C:\\Older\\app\\Codex.exe")
      << "a failing newest row passes the decision to the next";
  EXPECT_EQ(std::get<std::wstring>(decide({older, failing}).value()), L"C:\\Older\\app\\Codex.exe");
  EXPECT_EQ(std::get<std::string>(decide({failing, x86}).value()), text_architecture) << "the oldest row's text";
  EXPECT_EQ(std::get<std::string>(decide({x86, failing}).value()), text_identity);
}

TEST(OfficialPackageRules, AnswerThatIsNotTheRowsIsRefusedWhole) {
  const std::string malformed = "官方应用注册信息格式无效，请重新检查";
  const std::string row = official_row().dump();
  ordered_json missing = official_row();
  missing.erase("executable");
  ordered_json wrong_type = official_row();
  // Values are not converted: 0 does not count as false, nor the number 26 below as a version
  // text.
  wrong_type["development"] = 0;
  ordered_json number = official_row();
  number["version"] = 26;
  std::string duplicate = row;
  // An ordered_json cannot hold one name twice, so the second "name" is put in as text, at index
  // 1, just behind the opening brace.
  duplicate.insert(1, "\"name\":\"OpenAI.Codex\",");
  // Many of these contain the good row, so the refusal comes from what surrounds it: text before
  // or after the array, a trailing comma, an extra level. The UTF-16 case states its length of 6
  // because its NUL bytes would otherwise end the literal early.
  const std::string cases[] = {
      "",
      "   ",
      "not json",
      "null",
      row,                                  // one object without its array
      "{\"rows\":[]}",
      "[" + missing.dump() + "]",
      "[" + wrong_type.dump() + "]",
      "[" + number.dump() + "]",
      "[" + duplicate + "]",
      "[" + row + "] trailing",
      "[" + row + "]\nDEPLOYED",
      "warning: something\n[" + row + "]",
      "[" + row + ",]",
      "[\"OpenAI.Codex\"]",
      "[[" + row + "]]",
      std::string("[\"\xff\xfe\"]"),         // not UTF-8
      std::string("\xff\xfe[\0]\0", 6),      // UTF-16 with a byte-order mark
      "[" + row + ",1e999]",                  // a number out of range
      std::string(40000, '['),                // nesting far too deep
  };
  for (const std::string& output : cases) {
    const auto result = decide_lookup_output(output);
    ASSERT_FALSE(result.has_value()) << output.substr(0, 80);
    EXPECT_EQ(result.error(), malformed) << output.substr(0, 80);
  }
  ordered_json extra = official_row();
  extra["Extra"] = {{"nested", true}};
  EXPECT_TRUE(std::holds_alternative<std::wstring>(decide_lookup_output("[" + extra.dump() + "]").value()))
      << "unknown members are skipped";
  EXPECT_TRUE(decide_lookup_output(" \r\n[" + row + "]\t\n").has_value()) << "white space around the document";
}

TEST(OfficialPackageRules, ThirtyTwoRowsAreReadAndThirtyThreeRefused) {
  ordered_json failing = official_row();
  failing["status"] = "Staged";
  ordered_json rows = ordered_json::array();
  // 31 failing rows and one passing make 32, the most that is read. The 33rd row is refused by
  // number alone, with a text of its own, although two of the rows would pass.
  for (int i = 0; i < 31; ++i) rows.push_back(failing);
  rows.push_back(official_row());
  EXPECT_TRUE(std::holds_alternative<std::wstring>(decide_lookup_output(rows.dump()).value())) << "the 32nd row passes";
  rows.push_back(official_row());
  EXPECT_EQ(decide_lookup_output(rows.dump()).error(), "官方应用注册项异常，请检查安装状态");
}

TEST(SameAppPath, ComparesTheNormalisedText) {
  struct Case {
    std::wstring a, b;
    bool same;
  };
  // Normalising turns "/" into a backslash, drops one leading "\\?\" and lowers the case beyond
  // ASCII. Quotes, spaces, "." segments and a trailing backslash stay and keep two paths apart.
  // Lowering can lengthen the text, as "İ" shows, and the last "Σ" becomes "σ", not the word-final
  // "ς".
  const Case cases[] = {
      {L"C:/Program Files/Codex/Codex.exe", L"c:\\program files\\codex\\codex.exe", true},
      {L"\\\\?\\C:\\A\\B.exe", L"C:\\a\\b.exe", true},
      {L"\"C:\\a\\b.exe\"", L"C:\\a\\b.exe", false},
      {L"C:\\a\\b.exe\\", L"C:\\a\\b.exe", false},
      {L"C:\\a\\.\\b.exe", L"C:\\a\\b.exe", false},
      {L" C:\\a\\b.exe", L"C:\\a\\b.exe", false},
      {L"\\\\?\\\\\\?\\C:\\a.exe", L"C:\\a.exe", false},  // one prefix only
      {L"C:\\ÄÖÜ\\ΣΑΣ.exe", L"c:\\äöü\\σασ.exe", true},
      {L"C:\\İ.exe", L"c:\\i\u0307.exe", true},           // full mapping: two code points
      {L"C:\\Ǆ.exe", L"C:\\ǆ.exe", true},
  };
  // The wide text itself: the host build's paths cannot hold every character.
  for (const Case& c : cases)
    EXPECT_EQ(normalize_app_path(std::wstring_view(c.a)) == normalize_app_path(std::wstring_view(c.b)), c.same)
        << normalize_app_path(std::wstring_view(c.a)) << " / " << normalize_app_path(std::wstring_view(c.b));
  EXPECT_TRUE(same_app_path(std::filesystem::path(L"C:/Apps/Codex.exe"), std::filesystem::path(L"c:\\apps\\CODEX.EXE")));
  EXPECT_FALSE(same_app_path(std::filesystem::path(L"C:/Apps/Codex.exe"), std::filesystem::path(L"C:/Apps/Codex.exe/")));
  // 0xD800 is half of a surrogate pair, given as a number because it is no valid character. It
  // comes out as U+FFFD, the bytes EF BF BD, so normalising replaces it instead of failing.
  const std::wstring unpaired{L'C', L':', L'\\', static_cast<wchar_t>(0xD800), L'.', L'e', L'x', L'e'};
  EXPECT_EQ(normalize_app_path(std::wstring_view(unpaired)), "c:\\\xEF\xBF\xBD.exe");
}

}  // namespace
}  // namespace tv::windows_app
