// The tool PATH values: the user's Path merged in the registry, the process PATH,
// the settings-change broadcast, and the PATH composed for Codex's shell.
#include <windows.h>

#include <gtest/gtest.h>


#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "program_double.hpp"
#include "runtime/tool_path.hpp"
#include "tool_test_support.hpp"

namespace tv::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks how the tool directories reach the user's Path in the registry, the PATH of the test
// process and the PATH composed for a shell. A test seeds the registry value and the process PATH,
// calls the function under test, then reads both back and compares type and text. Both are state
// outside the test objects, so the UserPath fixture clears the key and puts PATH back around each
// test; two runs at once on the same key would disturb each other. ComposedPath builds on that
// fixture and adds four doubled tools whose folders the composed value must list in a fixed order.
struct RegistryValue {
  DWORD type = 0;
  std::wstring text;
  // Type and text are compared together, so a REG_SZ value rewritten as REG_EXPAND_SZ fails a test
  // even when its text is unchanged.
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// The test key, emptied before and removed after each test; the process PATH put
// back as it was.
class UserPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored because the key may well not exist yet, and that is the state wanted
    // here.
    RegDeleteTreeW(HKEY_CURRENT_USER, key_name().c_str());
    saved_path_ = diagnostics::win32::environment_variable(L"PATH");
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_name().c_str());
    // A null pointer deletes the variable, so a PATH that was unset before the test is unset again
    // rather than left empty.
    SetEnvironmentVariableW(L"PATH", saved_path_ ? saved_path_->c_str() : nullptr);
  }
  static std::wstring key_name() { return std::wstring(user_environment_key()); }

  // The ASSERT inside returns from this helper only; the calling test goes on after a failed key
  // creation.
  static void set_value(DWORD type, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_name().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The registry wants the size in bytes with the terminator included: the five characters of
    // C:\a; give (5 + 1) * 2 = 12.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(key, L"Path", 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Asks for the size first and the data second. RRF_NOEXPAND hands back %NAME% references as
  // stored, which lets a test see whether an update expanded them. A missing value gives nullopt,
  // which is how "nothing written" is told from an empty text.
  static std::optional<RegistryValue> value() {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key_name().c_str(), L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key_name().c_str(), L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type, text.data(), &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // The size returned is in bytes and counts the terminator, so the loop below strips trailing
    // nulls. Nulls between the strings of a REG_MULTI_SZ value stay in the text.
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return RegistryValue{type, text};
  }
  // The time belongs to the key, not to one value, so writing Path again moves it even when the
  // text is identical. A key that can't be opened gives a zero time.
  static FILETIME last_write() {
    HKEY key = nullptr;
    FILETIME time{};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_name().c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &time);
      RegCloseKey(key);
    }
    return time;
  }

  std::optional<std::wstring> saved_path_;
};

TEST_F(UserPath, ANewPathIsExpandableAndTheProcessPathGrows) {
  SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32;C:\\Tools");
  ASSERT_TRUE(update_user_path(L"C:\\Tools\\;D:\\git\\cmd;\"D:\\odd;dir\""));
  // With no earlier value, the text is stored just as it was passed, trailing backslash and quotes
  // included.
  EXPECT_EQ(value(), (RegistryValue{REG_EXPAND_SZ, L"C:\\Tools\\;D:\\git\\cmd;\"D:\\odd;dir\""}));
  EXPECT_EQ(diagnostics::win32::environment_variable(L"PATH"),
            L"C:\\windows\\system32;C:\\Tools;D:\\git\\cmd;\"D:\\odd;dir\"");
}

TEST_F(UserPath, ExistingEntriesCompareAsWindowsReadsThemAndStayInOrder) {
  SetEnvironmentVariableW(L"TV_TEST_HOME", L"C:\\Users\\tester");
  // Each entry tests one difference in spelling: a variable reference, forward slashes with a
  // trailing one, and a quoted semicolon. The empty entry between the two semicolons must survive
  // the update too.
  const std::wstring old_value = L"%TV_TEST_HOME%\\bin;C:/Program Files/Git/cmd/;\"D:\\odd;dir\";;C:\\Tools";
  set_value(REG_EXPAND_SZ, old_value);
  // The first three entries match old ones once the reference is expanded and case, slash
  // direction and a trailing separator are disregarded. C:\Program Files\Git and C:\Tool are only
  // beginnings of old entries, so a prefix comparison would wrongly drop them.
  ASSERT_TRUE(update_user_path(
      L"c:\\users\\TESTER\\bin;C:\\Program Files\\Git\\cmd;\"d:\\ODD;dir\\\";C:\\Program Files\\Git;C:\\Tool"));
  EXPECT_EQ(value(), (RegistryValue{REG_EXPAND_SZ, old_value + L";C:\\Program Files\\Git;C:\\Tool"}))
      << "a directory whose name begins like an entry is still added; references stay unexpanded";
  // The fixture restores PATH alone, so this variable has to be removed here.
  SetEnvironmentVariableW(L"TV_TEST_HOME", nullptr);
}

TEST_F(UserPath, APlainTextPathKeepsItsTypeAndGetsNoDoubledSeparator) {
  set_value(REG_SZ, L"C:\\a;");
  // The old text already ends in a separator, so C:\b is joined directly; adding another would
  // leave an empty entry in the middle.
  ASSERT_TRUE(update_user_path(L"C:\\b"));
  EXPECT_EQ(value(), (RegistryValue{REG_SZ, L"C:\\a;C:\\b"}));
}

// (The settings-change broadcast reaches no window here: Wine without a display
// makes no top-level windows. That other programs get it only Windows can show.)
TEST_F(UserPath, ASecondCallWritesNothing) {
  ASSERT_TRUE(update_user_path(L"C:\\b;C:\\c"));
  const auto first = value();
  const auto process_path = diagnostics::win32::environment_variable(L"PATH");
  // Taken after the first update, so that only a write by the second one can change it.
  const FILETIME written = last_write();
  ASSERT_TRUE(update_user_path(L"C:\\b;C:\\c"));
  EXPECT_EQ(value(), first);
  const FILETIME after = last_write();
  EXPECT_EQ(CompareFileTime(&written, &after), 0) << "the value was not written again";
  EXPECT_EQ(diagnostics::win32::environment_variable(L"PATH"), process_path);
}

TEST_F(UserPath, AValueOfAnotherTypeFailsAndChangesNothing) {
  // The written \0 at the end and the implicit terminator form the double null that closes a
  // REG_MULTI_SZ list. sizeof counts both: 11 characters, 22 bytes.
  const wchar_t multi[] = L"C:\\a\0C:\\b\0";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_name().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi), ERROR_SUCCESS);
  RegCloseKey(key);
  const auto before = value();
  SetEnvironmentVariableW(L"PATH", L"C:\\windows");
  EXPECT_EQ(update_user_path(L"C:\\b"), std::unexpected(std::string("无法保存当前用户工具路径，请重试")));
  EXPECT_EQ(value(), before);
  // The new directory must not reach the process PATH when the user's Path could not be updated,
  // or the two would disagree.
  EXPECT_EQ(diagnostics::win32::environment_variable(L"PATH"), L"C:\\windows");
}

// A Path that leaves a double quote open would read the appended directory as part
// of its last entry: the update fails and neither value changes.
TEST_F(UserPath, AnOpenQuoteFailsTheUpdateAndChangesNothing) {
  struct Case {
    const wchar_t* user_path;
    const wchar_t* process_path;
    const char* text;
  };
  // In the first row the quote opens late in the entry, so the final semicolon counts as quoted
  // text and not as a separator. The third row has a sound user Path but an open quote in the
  // process PATH; it gets its own message, and the registry must still hold C:\a afterwards.
  const Case cases[] = {
      {L"C:\\Program Files\\x\";", L"C:\\windows", "无法保存当前用户工具路径，请重试"},
      {L"C:\\a;\"C:\\Program Files\\y", L"C:\\windows", "无法保存当前用户工具路径，请重试"},
      {L"C:\\a", L"C:\\windows;\"C:\\Program Files\\y", "工具路径无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(diagnostics::utf16_to_utf8_lossy(c.user_path) + " / " + diagnostics::utf16_to_utf8_lossy(c.process_path));
    set_value(REG_EXPAND_SZ, c.user_path);
    SetEnvironmentVariableW(L"PATH", c.process_path);
    EXPECT_EQ(update_user_path(L"D:\\tools\\git\\cmd"), std::unexpected(std::string(c.text)));
    EXPECT_EQ(value(), (RegistryValue{REG_EXPAND_SZ, c.user_path}));
    EXPECT_EQ(diagnostics::win32::environment_variable(L"PATH"), c.process_path);
  }
}

TEST_F(UserPath, BadInputIsRefusedBeforeAnythingChanges) {
  // A low surrogate with no high surrogate before it is not valid UTF-16.
  const std::wstring lone(1, static_cast<wchar_t>(0xDC00));
  EXPECT_EQ(update_user_path(L"C:\\a" + lone), std::unexpected(std::string("工具路径编码无效")));
  // The length is passed because construction from the pointer alone would stop at the embedded
  // null and yield just C:\a.
  EXPECT_EQ(update_user_path(std::wstring(L"C:\\a\0b", 6)), std::unexpected(std::string("工具路径无效")));
  // Now the argument is good and the existing process PATH is the malformed one, which has a
  // message of its own.
  SetEnvironmentVariableW(L"PATH", (L"C:\\x" + lone).c_str());
  EXPECT_EQ(update_user_path(L"C:\\a"), std::unexpected(std::string("当前 PATH 编码无效，未更改环境")));
  SetEnvironmentVariableW(L"PATH", L"C:\\windows");
  // Empty input counts as success with nothing to do, so no Path value is created.
  EXPECT_TRUE(update_user_path(L""));
  EXPECT_FALSE(value()) << "nothing written";
  EXPECT_EQ(diagnostics::win32::environment_variable(L"PATH"), L"C:\\windows");
}

// The four tools on the process PATH, each in a folder of its own.
class ComposedPath : public UserPath {
 protected:
  void SetUp() override {
    // Must run first: it saves the PATH that the inherited TearDown puts back, and the tests below
    // replace it.
    UserPath::SetUp();
    test_tools::install_git(root("git"));
    test_tools::install_node(root("node"));
    test_tools::install_python(root("python"), "python.exe");
    fs::create_directories(root("python") / "Scripts");
    test_tools::install_program(root("rg") / "rg.exe");
    json rules = json::array();
    for (const char* id : {"git", "node", "python", "rg"})
      for (const auto& rule : test_tools::working_rules(id, "\\tool-" + std::string(id) + "\\", root(id))) rules.push_back(rule);
    // The rules of the four tools are collected into one array and set in a single call.
    double_.set_rules(rules);
  }
  [[nodiscard]] fs::path root(const std::string& id) const { return scratch_ / ("tool-" + id); }

  test::ProgramDouble double_;
  test::ScratchDir scratch_{"tv-tool-path"};
};

TEST_F(ComposedPath, ToolDirectoriesComeFirstThenTheWholeProcessPath) {
  // rg comes after C:\windows here, so the expected result shows its folder being pulled ahead of
  // an unrelated entry.
  const std::wstring tail = L"C:\\windows;" + root("rg").native();
  const std::wstring process_path = (root("git") / "cmd").native() + L";" + root("node").native() + L";" +
                                    root("python").native() + L";" + tail;
  SetEnvironmentVariableW(L"PATH", process_path.c_str());
  // The folders of the four programs come first, in the order git, node, python, rg. The extra
  // folders of Git and then Python's Scripts follow them.
  const std::wstring tools = (root("git") / "cmd").native() + L";" + root("node").native() + L";" + root("python").native() +
                             L";" + root("rg").native() + L";" + (root("git") / "mingw64" / "libexec" / "git-core").native() +
                             L";" + (root("git") / "mingw64" / "bin").native() + L";" + (root("git") / "usr" / "bin").native() + L";" + (root("python") / "Scripts").native();
  EXPECT_EQ(verified_tool_directories({}), tools);
  // The process PATH is appended whole, so the tool folders appear twice; nothing is filtered out
  // as it is in update_user_path.
  EXPECT_EQ(compose_tool_path({}), tools + L";" + process_path);
}

TEST_F(ComposedPath, TheFirstMissingToolIsNamed) {
  // Only Python is left out. rg is present, so the error must come from the gap itself and not
  // from reaching the end of the list.
  const std::wstring process_path = (root("git") / "cmd").native() + L";" + root("node").native() + L";" + root("rg").native();
  SetEnvironmentVariableW(L"PATH", process_path.c_str());
  EXPECT_EQ(compose_tool_path({}), std::unexpected(std::string("python 工具能力不可用，请重新准备环境")));
  EXPECT_EQ(verified_tool_directories({}), std::unexpected(std::string("python 工具能力不可用，请重新准备环境")));
}

}  // namespace
}  // namespace tv::runtime
