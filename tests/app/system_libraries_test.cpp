// No library is taken from the program's folder. Copies of a program are put in a
// folder beside libraries of this test that carry the names of the libraries the
// program uses and leave a marker when loaded; the copies run, and no marker
// appears. Wine prefers its own built-in libraries to a program's for names it
// has built in, so for the copies (by their file names, in Wine's settings of
// this prefix) those names are set to prefer a library file, as Windows always does.
#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/system_libraries.hpp"
#include "diagnostics/paths.hpp"
#include "log_records.hpp"
#include "program_under_test.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tv::test;

// The libraries the program imported from its folder before (libgcrypt and its
// error library), those it uses that are no KnownDLLs, and one that libgcrypt loads
// by name when it gathers entropy.
const std::vector<std::wstring> planted_names = {L"libgcrypt-20.dll", L"libgpg-error-0.dll", L"WINHTTP.dll",
                                                 L"bcrypt.dll",       L"MSWSOCK.dll",        L"NETAPI32.dll"};
const std::vector<std::wstring> built_into_wine = {L"winhttp", L"bcrypt", L"mswsock", L"netapi32"};
const std::wstring program_copy = L"tessarin-velowyn-planted.exe";
const std::wstring test_copy = L"system-libraries-planted.exe";

// Wine's per-program setting: the program of that file name takes a library file
// before Wine's built-in one.
std::wstring wine_program_key(const std::wstring& program) {
  return L"Software\\Wine\\AppDefaults\\" + program;
}
void prefer_library_files(const std::wstring& program) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (wine_program_key(program) + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring order = L"native,builtin";
  for (const auto& name : built_into_wine)
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                   static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

fs::path bin_folder() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return fs::path(self).parent_path();
}

class SystemLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tv::diagnostics::data_directory().value();
    std::error_code ignored;
    fs::remove_all(data_, ignored);
    for (const auto& name : planted_names) fs::copy_file(bin_folder() / "library_marker.dll", scratch_ / name);
    for (const auto& program : {program_copy, test_copy}) prefer_library_files(program);
  }
  void TearDown() override {
    for (const auto& program : {program_copy, test_copy})
      RegDeleteTreeW(HKEY_CURRENT_USER, wine_program_key(program).c_str());
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }
  // The planted libraries that were loaded.
  std::vector<std::string> markers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
      if (entry.path().extension() == ".loaded") found.push_back(entry.path().filename().string());
    return found;
  }
  // "stage outcome" of one process's records.
  std::vector<std::string> records_of(DWORD process_id) const {
    std::vector<std::string> lines;
    for (const auto& record : read_log(data_ / "logs" / "operations.jsonl"))
      if (record.process_id == process_id) lines.push_back(record.stage + " " + record.outcome);
    return lines;
  }

  fs::path data_;
  ScratchDir scratch_{"tv-planted"};
};

TEST_F(SystemLibraries, TheProgramLoadsNoneOfThePlantedLibrariesAsWorkerOrAsApplication) {
  const fs::path copy = scratch_ / program_copy;
  fs::copy_file(bin_folder() / "tessarin-velowyn.exe", copy);

  // The worker logs only into the data directory the application made before it.
  ASSERT_TRUE(tv::diagnostics::resolve_managed_directory(data_, L"logs").has_value());
  ProgramUnderTest worker(L"--installation-worker \\\\.\\pipe\\Tessarin-install-0 0 1234 S-1-5-21-1", copy.native());
  EXPECT_EQ(worker.wait_exit(), 1u);
  const auto worker_lines = records_of(worker.id());
  ASSERT_FALSE(worker_lines.empty());
  EXPECT_EQ(worker_lines.back(), "installation_worker failed");

  {
    ProgramUnderTest application(L"", copy.native());
    const auto page = application.page();
    ASSERT_TRUE(page.has_value()) << application.first_line().value_or("<no line>");
    EXPECT_EQ(post_to_ipc(*page, "/window/close-requested?key=" + page->key, "").status, 204);
    EXPECT_EQ(application.wait_exit(), 0u);
    EXPECT_EQ(records_of(application.id()).back(), "application_exit completed");
  }
  EXPECT_EQ(markers(), std::vector<std::string>{});
}

// The other half of the next test, run in a copy of this test program: it calls
// into each delay-loaded library (the hook alone decides where each comes from),
// then loads one more by name, as libgcrypt does, once the process has been
// restricted as the program's entry restricts it.
TEST(SystemLibrariesCopy, DISABLED_UsesEachDelayLoadedLibraryThenLoadsOneByName) {
  EXPECT_TRUE(WinHttpCheckPlatform());
  unsigned char random[16] = {};
  EXPECT_EQ(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  char accepted[2 * (sizeof(sockaddr_in6) + 16)] = {};
  sockaddr* local = nullptr;
  sockaddr* remote = nullptr;
  int local_length = 0;
  int remote_length = 0;
  GetAcceptExSockaddrs(accepted, 0, sizeof(sockaddr_in6) + 16, sizeof(sockaddr_in6) + 16, &local, &local_length,
                       &remote, &remote_length);

  EXPECT_TRUE(tv::app::load_libraries_from_the_system_directory_only().has_value());
  HMODULE netapi = LoadLibraryW(L"netapi32.dll");
  EXPECT_NE(netapi, nullptr);
  if (netapi) FreeLibrary(netapi);
}

TEST_F(SystemLibraries, EachDelayLoadedLibraryAndEveryLoadByNameComeFromTheSystemDirectory) {
  const fs::path copy = scratch_ / test_copy;
  fs::copy_file(bin_folder() / "system_libraries_test.exe", copy);
  std::wstring command = L"\"" + copy.native() +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=SystemLibrariesCopy.DISABLED_UsesEachDelayLoadedLibraryThenLoadsOneByName";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, static_cast<DWORD>(state_wait_limit.count()));
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(markers(), std::vector<std::string>{});
}

}  // namespace
