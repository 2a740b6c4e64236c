// The tool record and history formats and the pure path rules of managed tools.
#include <gtest/gtest.h>

#include "diagnostics/text_encoding.hpp"
#include "runtime/tool_records.hpp"

namespace tv::runtime {
namespace {

// Pins down the text formats of the tool record and its history, and the path rules that decide
// whether a recorded tool belongs to the managed tree. Everything here works on strings: the paths
// are made up and no test creates a file. Most tests run a table of inputs against the exact
// result or error text, so a changed message or a loosened comparison shows up as a failed row.
TEST(ToolPathsFormat, ReadsAnObjectOfStringsOnly) {
  const auto record = parse_tool_paths(" {\"git\":\"C:\\\\d\\\\versions\\\\git\\\\2.4-0a\\\\cmd\\\\git.exe\",\"zz\":\"x\"} \n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("git"), L"C:\\d\\versions\\git\\2.4-0a\\cmd\\git.exe");
  EXPECT_EQ(record->at("zz"), L"x") << "keys are judged later, by the validation";
  EXPECT_TRUE(parse_tool_paths("{}"));

  // Each text breaks one demand: a single complete object, strings as its values, and nothing but
  // white space after it. "{}{}" fails because a second object follows the first.
  for (const char* damaged : {"", "[]", "{\"git\":1}", "{\"git\":null}", "{\"git\":\"a\"} x", "{\"git\":\"a\"",
                              "{\"git\":{\"a\":\"b\"}}", "\"text\"", "{}{}"})
    EXPECT_FALSE(parse_tool_paths(damaged)) << damaged;
}

TEST(ToolPathsFormat, WritesCompactSortedUtf8AndRefusesBrokenPaths) {
  // The initializer names rg before git while the expected text has git first, so the output does
  // not depend on the order of insertion. The Chinese folder name must be written as plain UTF-8
  // and not as an escape.
  const ToolPaths record{{"rg", L"C:\\数据\\rg.exe"}, {"git", L"C:\\a\\git.exe"}};
  const auto written = serialize_tool_paths(record);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "{\"git\":\"C:\\\\a\\\\git.exe\",\"rg\":\"C:\\\\数据\\\\rg.exe\"}");
  EXPECT_EQ(parse_tool_paths(*written), record) << "what is written reads back the same";

  // Half of a surrogate pair has no UTF-8 form. Writing must fail here, since a replacement
  // character would record a different path.
  const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_FALSE(serialize_tool_paths({{"git", L"C:\\" + lone_surrogate}}));
}

TEST(HistoryFormat, ReadsObjectsAndArraysInDeclaredOrder) {
  // `after` has no components and `previous_before` is absent; both are optional and must read as
  // empty.
  const auto history = parse_history(R"({"schema":1,
      "before":{"paths":{"git":"C:\\old\\git.exe"},"components":{"git":{"version":"2.4","sha256":"ab"}}},
      "after":{"paths":{"git":"C:\\new\\git.exe"}}})");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->schema, 1u);
  EXPECT_EQ(history->before.paths.at("git"), L"C:\\old\\git.exe");
  EXPECT_EQ(history->before.components.at("git"), (ComponentVersion{"2.4", "ab"}));
  EXPECT_TRUE(history->after.components.empty());
  EXPECT_FALSE(history->previous_before);

  // A null `previous_before` means the same as a missing one. Schema 2 passes the parser, which
  // checks the shape only.
  const auto with_null = parse_history(R"({"schema":2,"before":{"paths":{}},"after":{"paths":{}},"previous_before":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->previous_before);
  EXPECT_EQ(with_null->schema, 2u) << "the schema is judged by the reader of the history";

  // In array form the position replaces the name: schema, before, after, previous_before. A set is
  // [paths, components] and a component is [version, sha256], so {"rg":["14","cd"]} becomes
  // version "14" with hash "cd". Trailing elements may be left out, as the one-element sets show.
  const auto arrays = parse_history(R"([1,[{"git":"a"}],[{},{"rg":["14","cd"]}],[{"node":"n"}]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->before.paths.at("git"), L"a");
  EXPECT_EQ(arrays->after.components.at("rg"), (ComponentVersion{"14", "cd"}));
  ASSERT_TRUE(arrays->previous_before);
  EXPECT_EQ(arrays->previous_before->paths.at("node"), L"n");
}

TEST(HistoryFormat, RefusesUnknownRepeatedOrMissingFields) {
  // Repeated keys are refused at every level, even inside `paths`, where a lenient JSON reader
  // would keep just one of the two values. 4294967296 is 2^32, one more than an unsigned 32-bit
  // schema can hold. Null stands for an absent `previous_before` but not for absent `components`.
  // Arrays may be neither too long nor too short: five elements fail, and so does a history
  // without its `after`.
  const char* damaged[] = {
      R"({"schema":1,"before":{"paths":{}},"after":{"paths":{}},"extra":1})",
      R"({"schema":1,"schema":1,"before":{"paths":{}},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"paths":{},"paths":{}},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"paths":{"git":"a","git":"b"}},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"paths":{}}})",
      R"({"schema":-1,"before":{"paths":{}},"after":{"paths":{}}})",
      R"({"schema":4294967296,"before":{"paths":{}},"after":{"paths":{}}})",
      R"({"schema":1.5,"before":{"paths":{}},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"components":{}},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"paths":{},"components":null},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"paths":{},"components":{"git":{"version":"1"}}},"after":{"paths":{}}})",
      R"({"schema":1,"before":{"paths":{},"components":{"git":["1","2","3"]}},"after":{"paths":{}}})",
      R"([1,[{}],[{}],[{}],5])",
      R"([1,[{}]])",
      "",
  };
  for (const char* text : damaged) EXPECT_FALSE(parse_history(text)) << text;
}

TEST(ManagedVersionDirectory, FindsTheNearestVersionFolder) {
  struct Case {
    const wchar_t* path;
    const char* id;
    std::optional<std::wstring> expected;
  };
  // The deepest match wins: in the third row both `a` and `b` follow a `versions\git` pair, and
  // `b` is returned. The path may be the version folder itself, but `versions\git` with nothing
  // after it has no version to name. `Versions` does not match, so case counts here.
  const Case cases[] = {
      {L"C:\\d\\versions\\git\\2.4-00ff\\cmd\\git.exe", "git", L"C:\\d\\versions\\git\\2.4-00ff"},
      {L"C:\\d\\versions\\git\\2.4-00ff", "git", L"C:\\d\\versions\\git\\2.4-00ff"},
      {L"C:\\versions\\git\\a\\versions\\git\\b\\git.exe", "git", L"C:\\versions\\git\\a\\versions\\git\\b"},
      {L"C:\\d\\versions\\node\\1\\node.exe", "git", std::nullopt},
      {L"C:\\d\\Versions\\git\\1\\git.exe", "git", std::nullopt},
      {L"C:\\d\\versions\\git", "git", std::nullopt},
      {L"C:\\d\\bin\\git.exe", "git", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(managed_version_directory(c.path, c.id), c.expected) << c.id;
}

TEST(StoreAppPath, MatchesTheWholeComponentInAnyCase) {
  EXPECT_TRUE(is_store_app_path(L"C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\python.exe"));
  EXPECT_TRUE(is_store_app_path(L"C:\\Program Files\\WINDOWSAPPS\\x\\python.exe"));
  // The verbatim prefix must not hide the folder, and the all-lowercase name counts as well.
  EXPECT_TRUE(is_store_app_path(L"\\\\?\\C:\\windowsapps\\python.exe"));
  EXPECT_FALSE(is_store_app_path(L"C:\\MyWindowsApps\\python.exe"));
  EXPECT_FALSE(is_store_app_path(L"C:\\WindowsApps2\\python.exe"));
}

TEST(ToolExecutableNames, PythonHasTwo) {
  // The order is part of the expectation, because vectors compare element by element.
  EXPECT_EQ(tool_executable_names("python"), (std::vector<std::wstring>{L"python.exe", L"python3.exe"}));
  EXPECT_EQ(tool_executable_names("git"), std::vector<std::wstring>{L"git.exe"});
  EXPECT_EQ(tool_executable_names("rg"), std::vector<std::wstring>{L"rg.exe"});
}

TEST(RecordEntryRules, EachRuleHasItsText) {
  const std::wstring versions = L"C:\\d\\versions";
  struct Case {
    const char* key;
    const wchar_t* path;
    std::optional<std::string> problem;
  };
  // The rows follow the three refusals: first an unknown key or a path without a drive and root,
  // then a path outside `versions`, then one without the component's own version folder. A
  // lowercase drive letter is accepted while `VERSIONS` is not, so only the drive is compared
  // without regard to case. `versions\git\git.exe` fails because the file stands where the version
  // folder belongs.
  const Case cases[] = {
      {"git", L"C:\\d\\versions\\git\\1-00\\cmd\\git.exe", std::nullopt},
      {"git", L"c:\\d\\versions\\git\\1-00\\git.exe", std::nullopt},
      {"GIT", L"C:\\d\\versions\\git\\1-00\\git.exe", "工具记录包含非托管路径或未知组件"},
      {"perl", L"C:\\d\\versions\\perl\\1\\perl.exe", "工具记录包含非托管路径或未知组件"},
      {"git", L"versions\\git\\1\\git.exe", "工具记录包含非托管路径或未知组件"},
      {"git", L"\\d\\versions\\git\\1\\git.exe", "工具记录包含非托管路径或未知组件"},
      {"git", L"C:\\elsewhere\\git\\1\\git.exe", "工具记录包含非托管路径"},
      {"git", L"C:\\d\\VERSIONS\\git\\1\\git.exe", "工具记录包含非托管路径"},
      {"git", L"C:\\d\\versions\\git\\git.exe", "工具记录包含无效组件路径"},
      {"git", L"C:\\d\\versions\\node\\1\\node.exe", "工具记录包含无效组件路径"},
      {"git", L"C:\\d\\versions\\git\\..\\..\\x\\git.exe", "工具记录包含无效组件路径"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_entry_problem(versions, c.key, c.path), c.problem) << c.key;
}

TEST(ManagedPathRules, EveryComponentAfterTheRootIsAPlainName) {
  const std::wstring root = L"C:\\d";
  using Answer = std::expected<std::vector<std::wstring>, std::string>;
  // Wraps a text as the error side of `Answer`, so that accepted and refused rows fit in one
  // table.
  const auto refused = [](const char* text) { return Answer(std::unexpected(std::string(text))); };
  struct Case {
    const wchar_t* path;
    Answer answer;
  };
  // The root itself is accepted and leaves no components. Forward slashes and a lowercase drive
  // compare equal to the root, so `c:/d/versions/git.exe` leaves `versions` and `git.exe`. The
  // last row shows that a "." inside the root's own part of the path is refused too.
  const Case cases[] = {
      {L"C:\\d", std::vector<std::wstring>{}},
      {L"C:\\d\\versions\\git\\1-00\\git.exe", std::vector<std::wstring>{L"versions", L"git", L"1-00", L"git.exe"}},
      {L"c:/d/versions/git.exe", std::vector<std::wstring>{L"versions", L"git.exe"}},
      {L"C:\\elsewhere\\git.exe", refused("工具路径超出托管目录")},
      {L"C:\\d\\versions\\..\\..\\x", refused("工具路径包含越界分量")},
      // A "." that the comparison of paths passes over is still a component.
      {L"C:\\d\\.\\versions\\git\\1-00\\git.exe", refused("工具路径包含越界分量")},
      {L"C:\\d\\versions\\git\\.\\1-00\\git.exe", refused("工具路径包含越界分量")},
      {L"C:\\d\\versions\\git\\1-00\\git.exe\\.", refused("工具路径包含越界分量")},
      {L"C:/d/versions/./git", refused("工具路径包含越界分量")},
      {L"C:\\.\\d\\versions", refused("工具路径包含越界分量")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(managed_path_components(root, c.path), c.answer) << diagnostics::utf16_to_utf8_lossy(c.path);
  }
}

TEST(PathRemainder, ComparesComponentByComponent) {
  EXPECT_EQ(path_remainder(L"C:\\d", L"c:/d/a\\b"), (std::vector<std::wstring>{L"a", L"b"}));
  // A trailing separator on the root adds no component, and a path equal to the root gives an
  // empty list, which is distinct from no match.
  EXPECT_EQ(path_remainder(L"C:\\d\\", L"C:\\d"), std::vector<std::wstring>{});
  EXPECT_FALSE(path_remainder(L"C:\\d", L"C:\\data\\x")) << "a name that only begins like the root";
  EXPECT_FALSE(path_remainder(L"C:\\d", L"\\\\?\\C:\\d\\x")) << "another prefix form";
  EXPECT_FALSE(all_plain_names({L"a", L".."}));
  EXPECT_TRUE(all_plain_names({L"a", L"b.exe"}));
  EXPECT_EQ(without_verbatim_prefix(L"\\\\?\\C:\\a"), L"C:\\a");
  // The UNC form needs its own rule: `\\?\UNC\` turns into `\\`, since cutting only `\\?\` would
  // leave a relative path beginning with `UNC`.
  EXPECT_EQ(without_verbatim_prefix(L"\\\\?\\UNC\\s\\h\\a"), L"\\\\s\\h\\a");
  EXPECT_EQ(without_verbatim_prefix(L"C:\\a"), L"C:\\a");
}

}  // namespace
}  // namespace tv::runtime
