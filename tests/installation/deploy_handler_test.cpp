// The package deployment handler in this (elevated, under Wine) process: the shape
// of a request, the Store installer's one place, the locks on every item of the
// path, items changed between their check and their use, and the digest of the
// locked file before anything is handed on and again after its validation.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "installation/deploy_handler.hpp"
#include "log_records.hpp"
#include "mirror/mirror_files.hpp"
#include "package_answers.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "test_download_endpoints.hpp"
#include "test_installation_settings.hpp"
#include "unix_link.hpp"

namespace {

using namespace tv::installation;
using tv::test::ScratchDir;
namespace fs = std::filesystem;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class DeployHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ScratchDir logs("tv-deploy-handler-log");
    log_data_ = logs.path();
    tv::diagnostics::init_log_context(log_data_);
  }
  void SetUp() override { mark_ = records().size(); }
  void TearDown() override { tv::test::set_checked_item_hook(nullptr); }
  static std::vector<std::string> records() {
    std::vector<std::string> lines;
    for (const auto& r : tv::test::read_log(log_data_ / "logs" / "operations.jsonl"))
      if (r.process_id == GetCurrentProcessId()) lines.push_back(r.stage + " " + r.outcome);
    return lines;
  }
  std::vector<std::string> new_records() const {
    auto all = records();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  std::string package(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    tv::test::write_file(path, bytes);
    return tv::mirror::hash_installer_file(path).value();
  }
  static inline fs::path log_data_;
  std::size_t mark_ = 0;
  ScratchDir scratch_{"tv-deploy-handler"};
};

TEST_F(DeployHandler, RequestsOutsideTheirShapeOrPlaceAreRefusedAndLogged) {
  const fs::path msix = scratch_ / "pkg" / "Codex.msix";
  const std::string digest = package(msix, "package");
  const std::string hex(64, 'a');
  struct Case {
    DeploymentRequest request;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{msix, digest.substr(1), false}, "仅允许验证后的官方安装请求"},
      {{msix, std::string(63, 'a') + "g", false}, "仅允许验证后的官方安装请求"},
      {{"pkg\\Codex.msix", digest, false}, "仅允许验证后的官方安装请求"},
      {{scratch_ / "pkg" / "Codex.MSIX", digest, false}, "仅允许验证后的官方安装请求"},
      {{msix, digest, true}, "仅允许验证后的官方安装请求"},
      {{scratch_ / "pkg" / "Codex", digest, false}, "仅允许验证后的官方安装请求"},
      {{scratch_ / ("MicrosoftStoreInstaller-" + hex + ".exe"), hex, true}, "商店安装请求不在受控下载目录中"},
      {{"\\\\server\\share\\Codex.msix", digest, false}, "安装包必须位于本机磁盘"},
      {{"\\\\?\\UNC\\server\\share\\Codex.msix", digest, false}, "安装包必须位于本机磁盘"},
      {{scratch_ / "pkg" / ".." / "pkg" / "Codex.msix", digest, false}, "安装路径无效"},
      {{scratch_ / "missing" / "Codex.msix", digest, false}, "安装包路径不可用"},
      {{msix, std::string(64, '0'), false}, "安装包在授权期间发生变化，已停止部署"},
  };
  for (const auto& c : cases) {
    mark_ = records().size();
    EXPECT_EQ(installation_package_lock(c.request).error(), c.text) << c.request.path.string();
    EXPECT_EQ(new_records(), (std::vector<std::string>{"installation_package_lock started",
                                                       "installation_package_lock failed"}));
  }
  // Every handle went with the failures: the folder can be renamed again.
  EXPECT_TRUE(MoveFileW((scratch_ / "pkg").c_str(), (scratch_ / "pkg2").c_str()));
}

TEST_F(DeployHandler, ALinkOnThePathOrAFileOpenForWritingStopsTheLocking) {
  const fs::path msix = scratch_ / "real" / "Codex.msix";
  const std::string digest = package(msix, "package");
  tv::test::UnixLink link(scratch_ / "real", scratch_ / "linked");
  EXPECT_EQ(installation_package_lock({scratch_ / "linked" / "Codex.msix", digest, false}).error(),
            "安装路径含链接或重解析点");
  HANDLE writer = CreateFileW(msix.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(installation_package_lock({msix, digest, false}).error(), "无法锁定安装包，请关闭修改或移动该文件的程序");
  CloseHandle(writer);
}

TEST_F(DeployHandler, AnItemChangedBetweenItsCheckAndItsUseStopsTheDeployment) {
  const fs::path folder = scratch_ / "pkg";
  const fs::path msix = folder / "Codex.msix";
  const std::string digest = package(msix, "package");
  const fs::path moved = scratch_ / "pkg-moved";
  struct Case {
    const char* point;
    bool swap;  // the folder checked as a directory becomes a file before its open
    std::string text;
  };
  const Case cases[] = {
      {"deploy_item", true, "安装路径在锁定期间发生变化，已停止部署"},
      {"deploy_item_opened", false, "无法复验已锁定安装路径"},  // the re-read through the handle fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    bool reached = false;
    tv::test::set_checked_item_hook([&](std::string_view point, std::wstring_view item) {
      if (point != c.point || fs::path(item) != folder || reached) return true;
      reached = true;
      if (!c.swap) return false;
      EXPECT_TRUE(MoveFileW(folder.c_str(), moved.c_str()));
      tv::test::write_file(folder, "not a directory");
      return true;
    });
    mark_ = records().size();
    EXPECT_EQ(installation_package_lock({msix, digest, false}).error(), c.text);
    tv::test::set_checked_item_hook(nullptr);
    EXPECT_TRUE(reached);
    EXPECT_EQ(new_records(), (std::vector<std::string>{"installation_package_lock started",
                                                       "installation_package_lock failed"}));
    if (c.swap) {
      fs::remove(folder);
      ASSERT_TRUE(MoveFileW(moved.c_str(), folder.c_str())) << "nothing stays held";
    }
  }
}

TEST_F(DeployHandler, AValidationDigestOtherThanTheRequestsStopsBeforeTheInstallation) {
  const fs::path msix = scratch_ / "pkg" / "Codex.msix";
  const std::string digest = package(msix, "package");
  tv::test::set_codex_mirror_url("https://mirror.invalid/latest/win");
  tv::test::ProgramDouble fake;
  fake.set_rules(nlohmann::json::array({tv::test::signature_rule(tv::test::package_facts().dump())}));
  // The validation passes; its digest then reads otherwise than the request's.
  tv::test::set_checked_item_hook(
      [](std::string_view point, std::wstring_view) { return point != "deploy_validated"; });
  EXPECT_EQ(installation_package_lock({msix, digest, false}).error(), "安装包摘要复验失败");
  const auto lines = new_records();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "official_offline_validation completed"), lines.end());
  EXPECT_EQ(lines.back(), "installation_package_hash mismatch");
  EXPECT_EQ(fake.calls().size(), 1u) << "only the validation's script ran, no deployment";
}

TEST_F(DeployHandler, TheLockedFilesDigestInEitherCaseLetsTheRequestOnToTheInstallation) {
  const fs::path msix = scratch_ / "pkg" / "Codex.msix";
  const std::string digest = package(msix, "package");
  // Past the locks and the digest, the package goes to its validation, which this
  // machine's PowerShell stand-in refuses without a scenario.
  EXPECT_FALSE(installation_package_lock({msix, upper(digest), false}).has_value());
  const auto lines = new_records();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "installation_package_lock started");
  EXPECT_EQ(lines[1], "installation_package_lock verified");

  // The Store installer is taken only from its one place under its digest's name.
  const fs::path data = tv::diagnostics::data_directory().value();
  const fs::path store = data / "store-installer";
  const std::string store_bytes = "installer";
  fs::create_directories(store);
  tv::test::write_file(store / "probe.exe", store_bytes);
  const std::string store_digest = tv::mirror::hash_installer_file(store / "probe.exe").value();
  fs::remove(store / "probe.exe");
  const fs::path installer = store / ("MicrosoftStoreInstaller-" + store_digest + ".exe");
  tv::test::write_file(installer, store_bytes);
  mark_ = records().size();
  EXPECT_FALSE(installation_package_lock({installer, upper(store_digest), true}).has_value());
  EXPECT_EQ(new_records().at(1), "installation_package_lock verified");
  // Another digest in the name than in the request is refused.
  EXPECT_EQ(installation_package_lock({installer, std::string(64, 'b'), true}).error(),
            "商店安装请求不在受控下载目录中");
  fs::remove_all(data);
}

// The other program of the next test, run as a process of its own (this test
// program started again with this one test selected): in the folder named by
// TV_TEST_HELD_FOLDER it replaces a file by a rename, as git does with its lock files.
TEST_F(DeployHandler, DISABLED_AnotherProgramWorksInsideAHeldFolder) {
  wchar_t named[1024];
  const DWORD length = GetEnvironmentVariableW(L"TV_TEST_HELD_FOLDER", named, 1024);
  if (length == 0 || length >= 1024) GTEST_SKIP();
  const fs::path folder(std::wstring(named, length));
  // On Windows a rename opens the destination's folder for adding to it; Wine's
  // rename does not, so that open is made here as well.
  HANDLE adding = CreateFileW(folder.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(adding, INVALID_HANDLE_VALUE) << GetLastError();
  if (adding != INVALID_HANDLE_VALUE) CloseHandle(adding);
  tv::test::write_file(folder / "settings.lock", "new settings");
  EXPECT_TRUE(MoveFileExW((folder / "settings.lock").c_str(), (folder / "settings").c_str(), MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  EXPECT_EQ(tv::test::read_file(folder / "settings"), "new settings");
}

TEST_F(DeployHandler, EveryItemOfThePathStaysLockedWhileThePackageIsHandedOnAndOthersStillWorkInItsFolders) {
  const fs::path msix = scratch_ / "outer" / "pkg" / "Codex.msix";
  const std::string digest = package(msix, "package");
  for (const fs::path& folder : {scratch_ / "outer", scratch_ / "outer" / "pkg"})
    tv::test::write_file(folder / "settings", "old settings");
  // The validation's script (PowerShell's stand-in) answers once the test lets it.
  tv::test::ProgramDouble fake;
  const fs::path release = fake.folder() / "release";
  fake.set_rules({{{"program", "powershell"}, {"hold_until", release.string()}, {"exit_code", 1}}});
  std::expected<void, std::string> result;
  std::thread handler([&] { result = installation_package_lock({msix, digest, false}); });
  struct Release {
    const fs::path& file;
    std::thread& handler;
    void now() {
      if (!handler.joinable()) return;
      tv::test::write_file(file, "");
      handler.join();
    }
    ~Release() { now(); }
  } released{release, handler};
  while (fake.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // No item of the path can be moved or opened for deleting, and the file cannot
  // be written.
  for (const fs::path& item : {scratch_ / "outer", scratch_ / "outer" / "pkg", msix}) {
    EXPECT_FALSE(MoveFileW(item.c_str(), (item.wstring() + L"-moved").c_str())) << item.string();
    HANDLE deleting = CreateFileW(item.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
    EXPECT_EQ(deleting, INVALID_HANDLE_VALUE) << item.string();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << item.string();
    if (deleting != INVALID_HANDLE_VALUE) CloseHandle(deleting);
  }
  HANDLE writer = CreateFileW(msix.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  // Another program still creates files in the held folders and renames them there.
  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  for (const fs::path& folder : {scratch_ / "outer", scratch_ / "outer" / "pkg"}) {
    SetEnvironmentVariableW(L"TV_TEST_HELD_FOLDER", folder.c_str());
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=DeployHandler.DISABLED_AnotherProgramWorksInsideAHeldFolder";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableW(L"TV_TEST_HELD_FOLDER", nullptr);
    ASSERT_TRUE(started);
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u) << folder.string();
    EXPECT_EQ(tv::test::read_file(folder / "settings"), "new settings");
  }

  released.now();
  EXPECT_FALSE(result.has_value());
  // Released once the handler returned.
  EXPECT_TRUE(MoveFileW((scratch_ / "outer").c_str(), (scratch_ / "outer-moved").c_str()));
}

}  // namespace
