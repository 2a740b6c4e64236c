// The Codex home and the inspection on real files under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include "config/codex_home.hpp"
#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "config/relay_endpoints.hpp"
#include "diagnostics/paths.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace {

namespace fs = std::filesystem;
using tv::config::read_official_config_file;
using tv::test::ScratchDir;
using tv::test::write_file;

// 32 MiB (32 * 1024 * 1024), the largest file the read accepts. The tests below write exactly this
// many bytes and then one more.
const std::uint64_t limit = 33'554'432;

// The profile folder as the shell reports it, so the expected default does not come from the code
// under test. The shell allocates the string; it is freed only after the path has copied it.
fs::path profile_folder() {
  PWSTR folder = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)));
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

// A null pointer deletes the variable, which is a different state from setting it to empty text.
// The change lasts for the whole process, so each CodexHome test sets the value it needs before it
// asks.
void set_codex_home(const std::wstring* value) { SetEnvironmentVariableW(L"CODEX_HOME", value ? value->c_str() : nullptr); }

// A file of `size` bytes of "a", written quickly.
void write_sized_file(const fs::path& path, std::uint64_t size) {
  write_file(path, std::string(static_cast<std::size_t>(size), 'a'));
}

// An unset and an empty variable both fall back to the profile folder.
TEST(CodexHomeOnWindows, DefaultsToDotCodexInTheProfileAndTakesAnAbsoluteVariableUnchanged) {
  set_codex_home(nullptr);
  EXPECT_EQ(tv::config::codex_home().value(), profile_folder() / ".codex");
  const std::wstring empty;
  set_codex_home(&empty);
  EXPECT_EQ(tv::config::codex_home().value(), profile_folder() / ".codex");

  ScratchDir dir;
  // The trailing backslash must survive. The check compares native text because path equality on
  // Windows treats both slashes as the same separator and would hide a rewritten one.
  const std::wstring custom = (dir / "missing" / "home").native() + L"\\";
  set_codex_home(&custom);
  EXPECT_EQ(tv::config::codex_home().value().native(), custom);
  EXPECT_FALSE(fs::exists(dir / "missing")) << "nothing is created";
}

// The data directory's own codex-profile folder counts as "not set", even when written with
// forward slashes and a trailing one. A folder below it is an ordinary absolute path and comes
// back as given.
TEST(CodexHomeOnWindows, TheDataDirectoryProfileMeansTheDefault) {
  const auto data = tv::diagnostics::data_directory().value();
  std::wstring forward = (data / "codex-profile").native() + L"/";
  for (auto& c : forward)
    if (c == L'\\') c = L'/';
  set_codex_home(&forward);
  EXPECT_EQ(tv::config::codex_home().value(), profile_folder() / ".codex");
  const std::wstring inside = (data / "codex-profile" / "x").native();
  set_codex_home(&inside);
  EXPECT_EQ(tv::config::codex_home().value().native(), inside);
}

TEST(CodexHomeOnWindows, RefusesRelativeAndNonUnicodeValues) {
  // Three ways of not being absolute: no root at all, a root without a drive, and a drive without
  // a root, which Windows resolves against the current folder of that drive.
  for (const std::wstring value : {L"codex", L"\\codex", L"C:codex"}) {
    set_codex_home(&value);
    EXPECT_EQ(tv::config::codex_home().error(), "CODEX_HOME 必须是绝对路径");
  }
  // The path is absolute, so only the Unicode check can refuse it. 0xD800 is the first half of a
  // surrogate pair; without its second half it has no UTF-8 form.
  std::wstring lone = L"C:\\codex-";
  lone.push_back(static_cast<wchar_t>(0xD800));
  set_codex_home(&lone);
  EXPECT_EQ(tv::config::codex_home().error(), "CODEX_HOME 必须是有效的 Unicode 路径");
}

// The result has two layers: the outer one tells whether the read failed, the inner one whether
// there was a file. A missing file or a missing folder is a success without contents.
TEST(ConfigFileRead, MissingFileIsAbsentAndSizesUpToTheLimitAreRead) {
  ScratchDir dir;
  auto missing = read_official_config_file(dir / "config.toml");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto missing_dir = read_official_config_file(dir / "nowhere" / "config.toml");
  ASSERT_TRUE(missing_dir);
  EXPECT_FALSE(*missing_dir);

  // Exactly at the limit is still read. A long run of "a" is not TOML, so this also shows that the
  // read does not parse.
  write_sized_file(dir / "config.toml", limit);
  auto exact = read_official_config_file(dir / "config.toml");
  ASSERT_TRUE(exact);
  ASSERT_TRUE(*exact);
  EXPECT_EQ((*exact)->size(), limit);

  // 33,554,433 bytes, one past the limit.
  write_sized_file(dir / "auth.json", limit + 1);
  EXPECT_EQ(read_official_config_file(dir / "auth.json").error(), "配置文件过大，已停止写入");
}

TEST(ConfigFileRead, DirectoriesAndDirectoryLinksAreRefused) {
  ScratchDir dir;
  fs::create_directory(dir / "config.toml");
  EXPECT_EQ(read_official_config_file(dir / "config.toml").error(), "配置文件路径无效，请检查文件是否为链接或目录");
  fs::create_directory(dir / "elsewhere");
  tv::test::UnixLink link(dir / "elsewhere", dir / "auth.json");
  // Without the link the path would simply be absent, which the read reports as success, so the
  // error below would mean nothing.
  ASSERT_TRUE(link.made());
  EXPECT_EQ(read_official_config_file(dir / "auth.json").error(), "配置文件路径无效，请检查文件是否为链接或目录");
}

TEST(ConfigFileRead, UnreadableOrNonUtf8ContentsGiveTheReadStepText) {
  ScratchDir dir;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it. No system call
  // failed here, so the text carries no system error number.
  write_file(dir / "config.toml", "model = \"\xC3\x28\"\n");
  EXPECT_EQ(read_official_config_file(dir / "config.toml").error(),
            "config.toml：读取配置失败。保存未完成，请重试；仍失败时导出详细诊断");

  write_file(dir / "auth.json", "{}");
  // Share mode 0 lets nobody else open the file while this handle lives, so the read meets sharing
  // violation 32 (0x20).
  HANDLE held = CreateFileW((dir / "auth.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_official_config_file(dir / "auth.json").error(),
            "auth.json：读取配置失败；系统错误 32 / 0x00000020。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试");
  // The same file reads normally once the handle is closed, so the refusal came from the open
  // handle alone.
  CloseHandle(held);
  EXPECT_EQ(read_official_config_file(dir / "auth.json").value(), "{}");
}

TEST(ConnectionInspectionOnWindows, FreshlyRenderedFilesAreConnectedAndDamagedOnesReportTheirText) {
  ScratchDir dir;
  const std::string base(tv::config::primary_relay_base_url());
  // An empty folder is no error, just no connection.
  EXPECT_FALSE(tv::config::inspect_connection(dir.path()).value());

  write_file(dir / "config.toml", *tv::config::render_codex_config("gpt-5", base, std::string("C:\\bin")));
  EXPECT_FALSE(tv::config::inspect_connection(dir.path()).value()) << "auth.json missing";
  write_file(dir / "auth.json", std::string(tv::config::render_auth_json("sk-live-1")->view()));
  auto connected = tv::config::inspect_connection(dir.path());
  // Both layers must hold a value before the double dereference below.
  ASSERT_TRUE(connected && *connected);
  EXPECT_EQ(**connected, (tv::config::ExistingConnection{"gpt-5", base, "sk-live-1"}));

  // JSON cut off after a colon. The config.toml written above is still good, so the auth.json text
  // is the one reported.
  write_file(dir / "auth.json", "{\"auth_mode\":");
  EXPECT_EQ(tv::config::inspect_connection(dir.path()).error(), "官方 auth.json 格式无效，请修正后重试");
  // Now both files are damaged, and the config.toml error is the one returned.
  write_file(dir / "config.toml", "model_provider = [\n");
  EXPECT_EQ(tv::config::inspect_connection(dir.path()).error(), "官方 config.toml 格式无效，请修正后重试");
  // The file has to go first, since a directory cannot be created under a name in use. The read's
  // own error text then comes through the inspection unchanged.
  fs::remove(dir / "config.toml");
  fs::create_directory(dir / "config.toml");
  EXPECT_EQ(tv::config::inspect_connection(dir.path()).error(), "配置文件路径无效，请检查文件是否为链接或目录");
}

}  // namespace
