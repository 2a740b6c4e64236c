// What a tool must answer to be accepted, and the status record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/tool_probe_rules.hpp"
#include "runtime/tool_status.hpp"

namespace tv::runtime {
namespace {

// Feeds fixed answers to the functions that judge a tool's output, and fixed records to those that
// build the status JSON and the history view. No tool is started; everything passes in and out as
// values, so the tests share no state and can run in any order.
TEST(VersionText, EachToolHasItsOwnForm) {
  struct Case {
    const char* id;
    const char* text;
    bool accepted;
  };
  // The refused rows mark the limits: git's prefix is matched with case, node needs a digit right
  // after the v, Python must not be version 2, rg needs more than its name, and an unknown id is
  // refused whatever its text.
  const Case cases[] = {
      {"git", "git version 2.45.1.windows.1", true}, {"git", "Git version 2", false},
      {"node", "v20.11.0", true},                    {"node", "v", false},
      {"node", "vx1", false},                        {"python", "Python 3.12.1", true},
      {"python", "Python 2.7.18", false},            {"rg", "ripgrep 14.1.0", true},
      {"rg", "ripgrep", false},                      {"perl", "perl 5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_text_accepted(c.id, c.text), c.accepted) << c.id << " " << c.text;
}

TEST(PythonMarker, ReadsTheScriptsAnswer) {
  const auto marker = read_python_marker(
      R"({"marker":"tessarin-runtime-v1","venv":true,"ensurepip":false,"pip":true,"scripts":"C:\\p\\Scripts","origins":["C:\\p\\Lib\\venv\\__init__.py"]})");
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->venv);
  EXPECT_EQ(marker->ensurepip, false);
  EXPECT_TRUE(marker->pip);
  EXPECT_EQ(marker->scripts, "C:\\p\\Scripts");
  EXPECT_EQ(marker->origins, std::vector<std::string>{"C:\\p\\Lib\\venv\\__init__.py"});

  // With the right marker, a field of the wrong type does not spoil the whole answer. The number 1
  // is not taken as true, and a list holding a number leaves origins empty instead of keeping part
  // of it.
  const auto loose = read_python_marker(R"({"marker":"tessarin-runtime-v1","venv":1,"ensurepip":"yes","scripts":5,"origins":[1]})");
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->venv);
  EXPECT_FALSE(loose->ensurepip);
  EXPECT_FALSE(loose->scripts);
  EXPECT_FALSE(loose->origins);

  // The last text starts with a valid object but has more behind it, so the whole output must
  // parse, not just its beginning.
  for (const char* refused : {"", "{}", R"({"marker":"other"})", "[1]", R"({"marker":"tessarin-runtime-v1"} x)"})
    EXPECT_FALSE(read_python_marker(refused)) << refused;
  EXPECT_NE(python_marker_script().find("tessarin-runtime-v1"), std::string_view::npos);
}

TEST(NpmAnswers, PackageNameAndVersion) {
  EXPECT_TRUE(is_npm_package_json(R"({"name":"npm","version":"10.2.0"})"));
  EXPECT_FALSE(is_npm_package_json(R"({"name":"not-npm"})"));
  EXPECT_FALSE(is_npm_package_json("npm"));
  EXPECT_TRUE(npm_version_accepted("10.2.0"));
  EXPECT_FALSE(npm_version_accepted(""));
  // Unlike node's answer, npm's version carries no leading v.
  EXPECT_FALSE(npm_version_accepted("v10"));
}

TEST(ToolStatusRecord, FieldsInOrderAndHistorySides) {
  const ToolManagement status{true, false, "d", {{"git", "git version 2", "managed"}}};
  // Comparing the dumped text, not the parsed JSON, also pins the order of the fields.
  EXPECT_EQ(tool_management_json(status).dump(),
            R"({"can_update":true,"can_rollback":false,"detail":"d","tools":[{"id":"git","version":"git version 2","source":"managed"}]})");

  const ToolPaths a{{"git", L"C:\\a\\git.exe"}}, b{{"git", L"C:\\b\\git.exe"}}, c{{"git", L"C:\\c\\git.exe"}};
  const History history{1, VersionSet{a, {}}, VersionSet{b, {{"git", {"2", "ff"}}}}, VersionSet{c, {}}};
  // c:/b/git.exe equals b's path apart from case and slashes, so b's set is recognised and its
  // version 2 comes from the history.
  const auto after = history_view(ToolPaths{{"git", L"c:/b/git.exe"}}, history);
  EXPECT_EQ(after.current.components.at("git").version, "2");
  EXPECT_EQ(after.rollback_target->paths, a);
  // The target depends on which set is in use: b leads back to a, a leads to c, and c leads
  // nowhere.
  EXPECT_EQ(history_view(a, history).rollback_target->paths, c);
  EXPECT_FALSE(history_view(c, history).rollback_target);
  EXPECT_EQ(history_view(c, history).current.paths, c);
  EXPECT_FALSE(history_view(a, std::nullopt).rollback_target);
}

}  // namespace
}  // namespace tv::runtime
