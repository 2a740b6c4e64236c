// WebView2 runtime preparation against the powershell.exe and icacls.exe doubles of
// the test prefix, with a fake executable directory on drive C:.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/webview_preparation.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::ProgramDouble;
using tv::test::ScratchDir;
using tv::test::UnixLink;
using tv::test::write_file;

const std::string incomplete_text = "内置界面组件不完整，请重新打开助手，或重新下载完整程序";
const std::string invalid_path_text = "内置界面组件路径无效";
const std::string signature_text = "内置界面组件的微软签名验证失败，请重新获取完整助手包";
const std::string grant_text = "无法准备界面组件读取权限，请检查当前用户应用目录的写入权限后重试";
const std::string link_text = "托管目录包含链接、重解析点或非目录项";

// The check script, line by line.
const std::string check_script =
    "$ErrorActionPreference='Stop'; $ProgressPreference='SilentlyContinue';\n"
    "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);\n"
    "$s=Get-AuthenticodeSignature -LiteralPath $env:TESSARIN_WEBVIEW_FILE;\n"
    "if($s.Status -ne 'Valid' -or $s.SignerCertificate.Subject -ne 'CN=Microsoft Corporation, O=Microsoft Corporation, "
    "L=Redmond, S=Washington, C=US'){throw 'INVALID_RUNTIME_SIGNATURE'};\n"
    "[ordered]@{build=[Environment]::OSVersion.Version.Build;version=(Get-Item -LiteralPath "
    "$env:TESSARIN_WEBVIEW_FILE).VersionInfo.FileMajorPart}|ConvertTo-Json -Compress";

// The first conversion only measures and the second fills the buffer. The length is passed
// explicitly, so no terminator is counted and an empty text gives an empty string.
std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of UTF-8 text can be when char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Makes the rule for a powershell double that succeeds. For 19045 and 131 it prints
// {"build":19045,"version":131} and a line end, which the reader has to tolerate.
json check_answer(int build, int version) {
  return {{"program", "powershell"}, {"stdout", json{{"build", build}, {"version", version}}.dump() + "\r\n"}};
}

// Sets (or unsets) SystemRoot for the length of a test and puts the old value back.
class SystemRootOverride {
 public:
  explicit SystemRootOverride(const std::optional<std::wstring>& value) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(L"SystemRoot", buffer, MAX_PATH * 4);
    // A length of 0 means there was nothing to read, and a length of at least the buffer size
    // means the value did not fit. In both cases nothing is saved.
    if (length > 0 && length < MAX_PATH * 4) saved_ = std::wstring(buffer, length);
    // A null value removes the variable, which is how a test gets the unset case.
    SetEnvironmentVariableW(L"SystemRoot", value ? value->c_str() : nullptr);
  }
  // If nothing was saved, the null pointer removes the variable again.
  ~SystemRootOverride() { SetEnvironmentVariableW(L"SystemRoot", saved_ ? saved_->c_str() : nullptr); }
  // A copy would restore the variable a second time, possibly in the middle of another test step.
  SystemRootOverride(const SystemRootOverride&) = delete;
  SystemRootOverride& operator=(const SystemRootOverride&) = delete;

 private:
  std::optional<std::wstring> saved_;
};

// A fake program folder: the executable, and Components/WebView2 on request.
class WebViewPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lower(program_dir_.path().string().substr(0, 3)), "c:\\")
        << "the program folder must lie on drive C:, whose root is no reparse point under Wine";
    write_file(executable_, "MZ");
  }

  fs::path runtime_folder() const { return program_dir_ / L"Components" / L"WebView2"; }
  fs::path runtime_executable() const { return runtime_folder() / L"msedgewebview2.exe"; }

  // Puts a placeholder where the runtime executable belongs, enough to pass the checks of folder
  // and file. The signature result comes from the powershell double, not from this content.
  void deliver_runtime() {
    fs::create_directories(runtime_folder());
    write_file(runtime_executable(), "MZ");
  }

  // Must stay above executable_, whose initializer uses this folder.
  ScratchDir program_dir_{"tv-webview"};
  const fs::path executable_ = program_dir_ / L"tessarin-velowyn.exe";
};

void expect_failure(const std::expected<WebViewRuntime, std::string>& result, const std::string& text,
                    const std::string& where) {
  // A failed assertion leaves only this helper, not the calling test, so the remaining cases still
  // run; where tells which one failed.
  ASSERT_FALSE(result.has_value()) << where;
  EXPECT_EQ(result.error(), text) << where;
}

TEST_F(WebViewPreparation, WithoutARuntimeFolderTheSystemRuntimeServes) {
  ProgramDouble fake;
  // Both doubles would report success, so a script run by mistake would not show in the result.
  // Only the check for an empty call list at the end reveals it.
  fake.set_rules({check_answer(19045, 131), {{"program", "icacls"}}});

  auto result = webview_preparation(executable_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, WebViewRuntime{SystemWebViewRuntime{}});
  EXPECT_FALSE(fs::exists(program_dir_ / L"Components")) << "nothing is created when there is no runtime";

  // A Components folder without WebView2 in it counts as no runtime, just like a missing
  // Components folder.
  fs::create_directories(program_dir_ / L"Components" / L"Resources");
  result = webview_preparation(executable_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, WebViewRuntime{SystemWebViewRuntime{}});
  EXPECT_FALSE(fs::exists(runtime_folder()));

  EXPECT_TRUE(fake.calls().empty()) << "no script runs";
}

TEST_F(WebViewPreparation, ExecutableDirectoryMissingOrUnreadable) {
  for (const fs::path& path : {fs::path(), fs::path(L"C:\\"), fs::path(L"C:"), fs::path(L"tessarin-velowyn.exe")})
    expect_failure(webview_preparation(path), "无法确定助手目录", path.string());
  // A name Windows cannot hold: reading the runtime folder fails, but not as "not found".
  expect_failure(webview_preparation(program_dir_ / L"bad<dir" / L"tessarin-velowyn.exe"), "无法读取内置界面组件",
                 "unreadable");
}

TEST_F(WebViewPreparation, RuntimeFolderThatIsNoPlainDirectory) {
  ProgramDouble fake;
  fake.set_rules({check_answer(19045, 131), {{"program", "icacls"}}});
  // The links below lead to a complete runtime. The refusal can therefore come only from the link
  // itself and not from something missing behind it.
  ScratchDir elsewhere{"tv-webview-elsewhere"};
  fs::create_directories(elsewhere / L"Components" / L"WebView2");
  write_file(elsewhere / L"Components" / L"WebView2" / L"msedgewebview2.exe", "MZ");

  {  // WebView2 is a file.
    fs::create_directories(program_dir_ / L"Components");
    write_file(runtime_folder(), "");
    expect_failure(webview_preparation(executable_), link_text, "file");
    // Frees the path, because the link in the next block is made at the same place.
    fs::remove(runtime_folder());
  }
  {  // WebView2 is a link to a complete runtime folder.
    UnixLink link(elsewhere / L"Components" / L"WebView2", runtime_folder());
    expect_failure(webview_preparation(executable_), link_text, "WebView2 link");
  }
  // fs::remove deletes only an empty directory, so the WebView2 link has to be gone by now. The
  // path must be free for the link to Components.
  fs::remove(program_dir_ / L"Components");
  {  // Components is a link.
    UnixLink link(elsewhere / L"Components", program_dir_ / L"Components");
    expect_failure(webview_preparation(executable_), link_text, "Components link");
  }
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(WebViewPreparation, RuntimeExecutableMissingOrNotAFile) {
  ProgramDouble fake;
  fake.set_rules({check_answer(19045, 131), {{"program", "icacls"}}});
  ScratchDir elsewhere{"tv-webview-elsewhere"};

  // Once the WebView2 folder exists, the runtime counts as delivered. A missing executable is then
  // an error and no longer a reason to use the system runtime.
  fs::create_directories(runtime_folder());
  expect_failure(webview_preparation(executable_), incomplete_text, "missing");

  fs::create_directory(runtime_executable());
  expect_failure(webview_preparation(executable_), invalid_path_text, "directory");
  // The directory has to go before a link can take the same name.
  fs::remove(runtime_executable());
  {
    UnixLink link(elsewhere.path(), runtime_executable());
    expect_failure(webview_preparation(executable_), invalid_path_text, "link to a directory");
  }
  EXPECT_TRUE(fake.calls().empty()) << "the system runtime is not used instead, and no script runs";
}

TEST_F(WebViewPreparation, SignedRuntimeOnWindows11IsReadyWithoutAccessChange) {
  deliver_runtime();
  ProgramDouble fake;
  // 22000 is the first build above the limit of 21999, so the check runs but the grant does not,
  // although version 131 alone would qualify.
  fake.set_rules({check_answer(22000, 131), {{"program", "icacls"}}});

  auto result = webview_preparation(executable_);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The folder start-up puts into WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: the program
  // folder joined with Components\WebView2, not a canonical "\\?\" form.
  ASSERT_TRUE(std::holds_alternative<BundledWebViewRuntime>(*result));
  // Compares the native strings, since comparing paths element by element would overlook a
  // different separator.
  EXPECT_EQ(std::get<BundledWebViewRuntime>(*result).folder.native(), runtime_folder().native());

  const auto calls = fake.calls();
  // Ends the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["program"], "powershell");
  EXPECT_EQ(calls[0]["script"], check_script);
  EXPECT_EQ(calls[0]["args"][3], "-EncodedCommand");
  // The path travels in an environment variable and is not pasted into the script. The script text
  // is thus the same for every folder, and quotes or dollar signs in a path cannot change it.
  EXPECT_EQ(calls[0]["env"]["TESSARIN_WEBVIEW_FILE"], utf8(runtime_executable().native()));
}

TEST_F(WebViewPreparation, AccessGrantOnlyUpToBuild21999WithRuntime120OrLater) {
  deliver_runtime();
  struct Case {
    int build;
    int version;
    bool grant;
  };
  // Two rows with a grant and two that each miss one limit by one. This repeats the rule at the
  // level of processes: the grant shows as a second call.
  for (const Case c : {Case{21999, 120, true}, Case{19045, 131, true}, Case{22000, 120, false}, Case{21999, 119, false}}) {
    const std::string where = std::to_string(c.build) + "/" + std::to_string(c.version);
    // A new double for each row, so the calls counted below belong to this row alone.
    ProgramDouble fake;
    fake.set_rules({check_answer(c.build, c.version), {{"program", "icacls"}}});

    auto result = webview_preparation(executable_);
    ASSERT_TRUE(result.has_value()) << where << ": " << result.error();
    EXPECT_EQ(*result, WebViewRuntime{BundledWebViewRuntime{runtime_folder()}}) << where;

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), c.grant ? 2u : 1u) << where;
    EXPECT_EQ(calls[0]["program"], "powershell") << where;
    // Without a grant there is no second call to look at.
    if (!c.grant) continue;
    EXPECT_EQ(calls[1]["program"], "icacls") << where;
    // Compares the complete list, so an additional, missing or reordered argument fails. The
    // folder is the same one that the result reports.
    EXPECT_EQ(calls[1]["args"], (json{utf8(runtime_folder().native()), "/grant", "*S-1-15-2-2:(OI)(CI)(RX)",
                                      "*S-1-15-2-1:(OI)(CI)(RX)", "/q"}))
        << where;
  }
}

TEST_F(WebViewPreparation, FailuresOfTheCheckAndOfTheGrant) {
  deliver_runtime();
  struct Case {
    const char* name;
    json check;  // the powershell rule
    int icacls_exit;
    std::string text;
    bool icacls_runs;
  };
  // The exit code counts before the output: "other script error" prints a good answer but exits
  // with 2, and gets the signature text. The flood row writes 2 MiB and would then sleep for 20
  // seconds; the runner stops it with its own text. Only the last row gets as far as icacls, whose
  // exit code 5 becomes the grant text.
  const Case cases[] = {
      {"signature", {{"program", "powershell"}, {"stderr", "INVALID_RUNTIME_SIGNATURE"}, {"exit_code", 1}}, 0,
       signature_text, false},
      {"other script error", {{"program", "powershell"}, {"stdout", R"({"build":19045,"version":131})"}, {"exit_code", 2}},
       0, signature_text, false},
      {"not JSON", {{"program", "powershell"}, {"stdout", "Valid"}}, 0, "无法检查界面组件", false},
      {"no build", {{"program", "powershell"}, {"stdout", R"({"version":131})"}}, 0, "无法确定 Windows 版本", false},
      {"negative build", {{"program", "powershell"}, {"stdout", R"({"build":-1,"version":131})"}}, 0,
       "无法确定 Windows 版本", false},
      {"no version", {{"program", "powershell"}, {"stdout", R"({"build":19045})"}}, 0, "无法确定界面组件版本", false},
      {"runner stops the script", {{"program", "powershell"}, {"flood_stdout_bytes", 2 * 1024 * 1024}, {"sleep_ms", 20000}},
       0, "系统检查输出异常，已停止", false},
      {"icacls fails", check_answer(19045, 131), 5, grant_text, true},
  };
  for (const auto& c : cases) {
    ProgramDouble fake;
    fake.set_rules({c.check, {{"program", "icacls"}, {"exit_code", c.icacls_exit}}});
    expect_failure(webview_preparation(executable_), c.text, c.name);
    const auto calls = fake.calls();
    // One call means that a failed check ended the preparation before any access right was
    // changed.
    ASSERT_EQ(calls.size(), c.icacls_runs ? 2u : 1u) << c.name;
  }
}

// icacls.exe is taken from SystemRoot's System32, or from C:\Windows when SystemRoot
// is unset or not valid text.
TEST_F(WebViewPreparation, IcaclsFromSystemRoot) {
  deliver_runtime();
  ScratchDir other_windows{"tv-webview-windows"};
  fs::create_directories(other_windows / L"System32");
  wchar_t system[MAX_PATH];
  // GetSystemDirectoryW returns the length without the terminator, which is just what the string
  // constructor needs. The installed double is copied so that it can run from a second Windows
  // folder.
  const fs::path installed_double = fs::path(std::wstring(system, GetSystemDirectoryW(system, MAX_PATH))) / L"icacls.exe";
  fs::copy_file(installed_double, other_windows / L"System32" / L"icacls.exe");

  // A high surrogate with no partner, so the value is not valid UTF-16.
  const std::wstring invalid = L"C:\\" + std::wstring(1, wchar_t(0xD800));
  struct Case {
    const char* name;
    std::optional<std::wstring> system_root;
    fs::path expected_icacls;
  };
  const Case cases[] = {
      {"set", other_windows.path().native(), other_windows / L"System32" / L"icacls.exe"},
      {"unset", std::nullopt, L"C:\\Windows\\System32\\icacls.exe"},
      {"not valid text", invalid, L"C:\\Windows\\System32\\icacls.exe"},
  };
  for (const auto& c : cases) {
    ProgramDouble fake;
    fake.set_rules({check_answer(19045, 131), {{"program", "icacls"}}});
    std::expected<WebViewRuntime, std::string> result;
    {
      // The override covers only the call under test; the old SystemRoot is back before the
      // recorded calls are read. The result is declared outside the block to outlive it.
      SystemRootOverride system_root(c.system_root);
      result = webview_preparation(executable_);
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u) << c.name;
    // The double reports the path it was started from, which shows which folder was chosen.
    // Windows paths ignore case, so both sides are lowered first.
    EXPECT_EQ(lower(calls[1]["self"].get<std::string>()), lower(utf8(c.expected_icacls.native()))) << c.name;
  }

  // A Windows folder without icacls.exe: the runner's text.
  ScratchDir empty_windows{"tv-webview-empty"};
  ProgramDouble fake;
  fake.set_rules({check_answer(19045, 131), {{"program", "icacls"}}});
  // Declared last and so destroyed first: SystemRoot is restored before the double and the empty
  // folder go away.
  SystemRootOverride system_root(empty_windows.path().native());
  expect_failure(webview_preparation(executable_), "无法运行系统检查，请检查应用权限", "no icacls.exe");
  // The one call is the powershell check. It still ran with SystemRoot pointing to an empty
  // folder, so only the start of icacls failed.
  EXPECT_EQ(fake.calls().size(), 1u);
}

}  // namespace
}  // namespace tv::app
