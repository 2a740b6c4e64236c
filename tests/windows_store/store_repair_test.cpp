// Microsoft Store repair against the PowerShell double, with the program double
// as the Store installer: the order of the steps and their records, each failing
// step's text, the re-inspection limit, and the installer run from a protected copy
// that nobody can swap.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cwctype>
#include <set>
#include <sstream>

#include "diagnostics/system_process.hpp"
#include "diagnostics/text_encoding.hpp"
#include "environment_variable.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "sha256_hex.hpp"
#include "stage_log.hpp"
#include "store_answers.hpp"
#include "test_installer_identity.hpp"
#include "test_paths.hpp"
#include "state_wait.hpp"
#include "test_store_repair_limits.hpp"
#include "unix_link.hpp"
#include "windows_store/protected_installer_win32.hpp"
#include "windows_store/store_repair.hpp"

namespace tv::windows_store {
namespace {

using nlohmann::json;
using Stages = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

std::string utf8(const std::filesystem::path& path) { return diagnostics::utf16_to_utf8_lossy(path.wstring()); }

// Folds case per character for comparing paths as text; fs::equivalent cannot do that once the
// folder has been removed.
std::wstring lower(const fs::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Takes either GetSystemDirectoryW or GetSystemWindowsDirectoryW, which share a signature. The
// call returns the length without the closing zero, and the string is built from the buffer after
// the call has filled it.
fs::path system_folder(UINT(WINAPI* read)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  return fs::path(std::wstring(buffer, read(buffer, MAX_PATH)));
}

// Asks Windows itself for the folder instead of reading TEMP, which one test below points
// elsewhere; the shared Windows directory is meant, not a user's private one.
fs::path windows_temp() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)) / L"Temp";
}

// Waits until `done` holds (a change made from the Linux side shows up a moment later).
template <class Done>
bool wait_for(Done done) {
  // A steady clock keeps the limit unaffected by changes to the system time. The condition is
  // tried before the deadline, so one that already holds returns at once.
  const auto deadline = std::chrono::steady_clock::now() + tv::test::state_wait_limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

// Matches the signature script by the environment variable it names; tests put this rule in front
// so that ensure_microsoft_store gets past its first step.
const json signature_verified = {{"program", "powershell"}, {"match", "TESSARIN_STORE_INSTALLER"},
                                 {"stdout", "MICROSOFT_STORE_INSTALLER_VERIFIED"}};

// Matches by the marker in the script's own text, not in its output, so it can also answer with
// output that lacks the marker.
json repair_answer(const std::string& stdout_text, int exit_code = 0, const std::string& stderr_text = "") {
  return {{"program", "powershell"}, {"match", "STORE_SERVICES_READY"}, {"stdout", stdout_text},
          {"stderr", stderr_text}, {"exit_code", exit_code}};
}

// Started and completed for each of the five services, ten progress lines, then the marker as the
// last line.
const std::string all_services_repaired =
    "SERVICE:AppXSvc:started\r\nSERVICE:AppXSvc:completed\r\nSERVICE:ClipSVC:started\r\nSERVICE:ClipSVC:completed\r\n"
    "SERVICE:InstallService:started\r\nSERVICE:InstallService:completed\r\nSERVICE:wuauserv:started\r\n"
    "SERVICE:wuauserv:completed\r\nSERVICE:BITS:started\r\nSERVICE:BITS:completed\r\nSTORE_SERVICES_READY\r\n";

// No program is named: the staged installer is itself a copy of the double, so the --silent
// argument picks this rule whatever folder the copy runs from. sleep_ms keeps the process running
// for the time limit test.
json installer_answer(int exit_code, long long sleep_ms = 0) {
  return {{"match", "--silent"}, {"exit_code", exit_code}, {"sleep_ms", sleep_ms}};
}

// Sets up a staged installer that is the program double itself, so a run of the installer is
// recorded and answered by rules like the PowerShell calls. calls_matching() reads those records
// back, and log_ holds the stages.
class StoreRepair : public ::testing::Test {
 protected:
  StoreRepair() {
    std::filesystem::create_directories(staged_ / "store-installer");
    tv::test::write_file(installer_, tv::test::read_file(tv::test::from_unix(tv::test::build_dir() + "/bin/program_double.exe")));
    // A file someone dropped beside the staged installer.
    tv::test::write_file(staged_ / "store-installer" / "version.dll", "not a library");
    // Taken from the file as written, so digest_ plays the digest the caller verified; a test that
    // passes another one simulates changed bytes.
    digest_ = tv::test::sha256_hex(tv::test::read_file(installer_));
    tv::test::set_installer_elevated(true);
    // After the installer the Store may be inspected twelve times; 1 ms between tries keeps those
    // tests short. Fields not named keep their defaults.
    tv::test::set_store_repair_limits({.inspection_interval = 1ms});
  }
  // These settings outlive the fixture object, so they are put back for later tests. Clearing the
  // hook matters most: a test's lambda may hold references to its local variables, which are gone
  // by then.
  ~StoreRepair() override {
    tv::test::reset_store_repair_limits();
    tv::test::set_installer_elevated(true);
    tv::test::set_protected_folder_hook(nullptr);
    tv::test::set_protected_folder_owner_kept(false);
  }

  // Finds PowerShell calls by a piece of their script and installer runs by a piece of an
  // argument, each call once and in recorded order. It reads double_, so tests with a second
  // double go through that one's calls themselves.
  std::vector<json> calls_matching(const std::string& piece) const {
    std::vector<json> out;
    for (auto& call : double_.calls()) {
      const std::string script = call["script"];
      bool in_args = false;
      for (auto& arg : call["args"]) in_args |= arg.get<std::string>().find(piece) != std::string::npos;
      if (script.find(piece) != std::string::npos || in_args) out.push_back(call);
    }
    return out;
  }

  // Declared before installer_, whose initialiser uses it; members are built in order of
  // declaration.
  tv::test::ScratchDir staged_{"tv-store-staged"};
  std::filesystem::path installer_ = staged_ / "store-installer" / "MicrosoftStoreInstaller-test.exe";
  std::string digest_;
  tv::test::ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(StoreRepair, HealthyStoreStillGoesThroughRepairAndSilentInstall) {
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer_answer(0)}));
  const auto ensured = ensure_microsoft_store(installer_, digest_);
  ASSERT_TRUE(ensured.has_value()) << ensured.error();
  // The fixed order is signature, inspection, service repair, installer, inspection again.
  // Progress lines appear between the repair's started and completed. The copy of the installer
  // leaves no record when it succeeds; other tests see store_installer_copy on failure.
  EXPECT_EQ(log_.stages("store_"),
            (Stages{{"store_installer_signature", "started"}, {"store_installer_signature", "verified"},
                    {"store_inspection", "started"},          {"store_inspection", "ready"},
                    {"store_services_repair", "started"},     {"store_service_appx", "started"},
                    {"store_service_appx", "completed"},      {"store_service_license", "started"},
                    {"store_service_license", "completed"},   {"store_service_install", "started"},
                    {"store_service_install", "completed"},   {"store_service_update", "started"},
                    {"store_service_update", "completed"},    {"store_service_transfer", "started"},
                    {"store_service_transfer", "completed"},  {"store_services_repair", "completed"},
                    {"store_silent_install", "started"},      {"store_inspection", "started"},
                    {"store_inspection", "ready"},            {"store_silent_install", "verified"}}));
  const auto signature = calls_matching("TESSARIN_STORE_INSTALLER");
  ASSERT_EQ(signature.size(), 1u);
  // The signature is read from the staged file; the copy that runs later is tied to it by the
  // digest.
  EXPECT_EQ(signature[0]["env"]["TESSARIN_STORE_INSTALLER"], utf8(installer_));
  for (const char* piece : {"Get-AuthenticodeSignature -LiteralPath", "'Valid'", "Store Installer",
                            "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US"})
    EXPECT_NE(signature[0]["script"].get<std::string>().find(piece), std::string::npos) << piece;
  const std::string repair_script = calls_matching("STORE_SERVICES_READY").at(0)["script"];
  for (const char* piece : {"'AppXSvc', 'ClipSVC', 'InstallService', 'wuauserv', 'BITS'", "Set-Service -Name $name -StartupType Manual",
                            "Start-Service -Name $name", "STORE_SERVICE 系统错误 0x"})
    EXPECT_NE(repair_script.find(piece), std::string::npos) << piece;
}

TEST_F(StoreRepair, InstallerRunsFromAProtectedCopyThatIsRemovedAfterwards) {
  // The installer reads its own file as a self-extracting one does.
  const fs::path read_back = staged_ / "read-back.bin";
  json installer = installer_answer(0);
  // The double copies its own running file to read_back, which fails if the copy is held in a way
  // that shuts out readers.
  installer["read_file"] = {{"path", "{self}"}, {"copy_to", utf8(read_back)}};
  // Not registered before, registered after the installer.
  double_.set_rules(json::array({signature_verified,
                                 [] { json rule = tv::test::inspection_rule(tv::test::store_answer(false).dump()); rule["max_uses"] = 1; return rule; }(),
                                 tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer}));
  const auto ensured = ensure_microsoft_store(installer_, digest_);
  ASSERT_TRUE(ensured.has_value()) << ensured.error();
  EXPECT_EQ(tv::test::read_file(read_back), tv::test::read_file(installer_)) << "the installer read itself to the end";
  const auto runs = calls_matching("--silent");
  ASSERT_EQ(runs.size(), 1u) << "the installer ran once";
  EXPECT_EQ(runs[0]["args"], json::array({"--silent"}));
  const std::filesystem::path ran(diagnostics::utf8_to_utf16_lossy(runs[0]["self"].get<std::string>()));
  EXPECT_NE(ran.parent_path(), installer_.parent_path()) << "not from the folder it was staged in";
  EXPECT_EQ(ran.filename(), installer_.filename());
  EXPECT_TRUE(ran.parent_path().filename().wstring().starts_with(L"tv-store-installer-"));
  // equivalent() compares the folders themselves, so a different spelling or case of the Windows
  // path does not matter.
  EXPECT_TRUE(fs::equivalent(ran.parent_path().parent_path(), windows_temp())) << "in the Windows directory's Temp";
  // The version.dll placed beside the staged installer must not come along: Windows looks for a
  // program's libraries in the program's own folder first.
  EXPECT_EQ(runs[0]["own_folder"], json::array({utf8(installer_.filename())})) << "nothing but the installer beside the copy";
  // The letters' case does not matter (Wine reports the Windows directory's "temp").
  EXPECT_EQ(lower(diagnostics::utf8_to_utf16_lossy(runs[0]["cwd"].get<std::string>())), lower(ran.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(ran.parent_path())) << "the protected folder is removed";
  EXPECT_TRUE(std::filesystem::exists(installer_)) << "the staged file stays for its owner";
}

// The installer runs elevated: whatever this process's TEMP, TMP and PATH, it gets a
// temporary folder of its own that only administrators and SYSTEM can write, removed
// after it, and only the system folders on its PATH.
TEST_F(StoreRepair, InstallerGetsAProtectedTemporaryFolderAndTheSystemFoldersOnly) {
  // Stands for a temporary folder that the user can write to; TEMP, TMP and the front of PATH all
  // point to it, and none of the recorded calls may see it.
  tv::test::ScratchDir user("tv-user-temp");
  const tv::test::ScopedEnvironmentVariable temp(L"TEMP", user.path().wstring());
  const tv::test::ScopedEnvironmentVariable tmp(L"TMP", user.path().wstring());
  const tv::test::ScopedEnvironmentVariable path(L"PATH", user.path().wstring() + L";" + system_folder(GetSystemDirectoryW).wstring());
  json installer = installer_answer(0);
  // The double leaves something in its temporary folder, so the removal afterwards has to cope
  // with a folder that is not empty.
  installer["litter_temp"] = true;
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer}));
  const auto ensured = ensure_microsoft_store(installer_, digest_);
  ASSERT_TRUE(ensured.has_value()) << ensured.error();
  const auto runs = calls_matching("--silent");
  ASSERT_EQ(runs.size(), 1u);
  const fs::path system = system_folder(GetSystemDirectoryW);
  // The four folders a child's PATH must have. They are compared as a set, so order and repetition
  // do not count.
  const std::set<std::string> system_folders{utf8(system), utf8(system_folder(GetSystemWindowsDirectoryW)), utf8(system / L"Wbem"),
                                             utf8(system / L"WindowsPowerShell" / L"v1.0")};
  // Every recorded call is checked, so the PowerShell runs are held to the same rule as the
  // installer.
  for (const json& call : double_.calls()) {
    SCOPED_TRACE(call["program"].get<std::string>() + ", rule " + std::to_string(call["rule"].get<int>()));
    const fs::path folder(diagnostics::utf8_to_utf16_lossy(call["env"]["TEMP"].get<std::string>()));
    EXPECT_EQ(call["env"]["TMP"], call["env"]["TEMP"]);
    EXPECT_TRUE(fs::equivalent(folder.parent_path(), windows_temp())) << "in the Windows directory's Temp";
    EXPECT_TRUE(folder.filename().wstring().starts_with(L"tv-elevated-temp-"));
    EXPECT_FALSE(fs::exists(folder)) << "removed after the run, with what was left in it";
    std::set<std::string> entries;
    std::stringstream listed(call["env"]["PATH"].get<std::string>());
    for (std::string entry; std::getline(listed, entry, ';');) entries.insert(entry);
    EXPECT_EQ(entries, system_folders);
  }
}

// While the copy is held, another process reads it to the end as an installer reads
// its own file (reading, sharing reading only), and nobody can write, rename or
// delete it.
TEST_F(StoreRepair, AHeldCopyCanBeReadByAnotherProcessButNotChanged) {
  const fs::path read_back = staged_ / "read-back.bin";
  fs::path folder;
  {
    auto copy = ProtectedInstallerCopy::create(installer_, digest_);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    folder = copy->folder();
    // The reader is another run of the double, picked by its argument, so the read comes from a
    // separate process while copy is still alive.
    double_.set_rules(json::array(
        {{{"match", "read-the-copy"}, {"read_file", {{"path", utf8(copy->path())}, {"copy_to", utf8(read_back)}}}}}));
    diagnostics::SystemCommand reader;
    reader.program = tv::test::from_unix(tv::test::build_dir() + "/bin/program_double.exe");
    reader.arguments = {L"read-the-copy"};
    const auto read = diagnostics::system_process(reader, 60s);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->success) << read->stderr_text;
    EXPECT_EQ(tv::test::read_file(read_back), tv::test::read_file(installer_)) << "read to the end";

    // The writer offers every kind of sharing, so a refusal cannot come from the writer's own
    // sharing terms.
    const HANDLE writer = CreateFileW(copy->path().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    // Renaming and deleting both need delete access, which Windows refuses while a holder does not
    // share it.
    EXPECT_FALSE(MoveFileW(copy->path().c_str(), (folder / L"renamed.exe").c_str())) << "renamed";
    EXPECT_FALSE(DeleteFileW(copy->path().c_str())) << "deleted";
    EXPECT_EQ(tv::test::read_file(copy->path()), tv::test::read_file(installer_));
  }
  // The end of the block destroyed copy, and that alone removes both the file and its folder.
  EXPECT_FALSE(fs::exists(folder)) << "the copy and its folder are removed";
}

TEST_F(StoreRepair, CopyWhoseDigestIsNotTheVerifiedOneIsNeverRun) {
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer_answer(0)}));
  // The bytes differ from what the caller verified (a file changed after its check).
  const std::string other_digest = tv::test::sha256_hex(tv::test::read_file(staged_ / "store-installer" / "version.dll"));
  const auto ensured = ensure_microsoft_store(installer_, other_digest);
  ASSERT_FALSE(ensured.has_value());
  EXPECT_EQ(ensured.error(), "Microsoft Store 安装程序副本的完整性校验未通过，已停止安装");
  EXPECT_TRUE(calls_matching("--silent").empty());
  EXPECT_TRUE(calls_matching("STORE_SERVICES_READY").empty()) << "no service is touched";
  const auto stages = log_.stages("store_installer_copy");
  // One record and no started: the copy step writes to the log just when it fails.
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].second, "failed");
}

// The hook runs between the creation of the folder and the copy, and swaps the folder by name. The
// copy must then neither follow the name to the new place nor run anything, whether a plain folder
// or a link stands there.
TEST_F(StoreRepair, AProtectedFolderSwappedBeforeTheCopyIsNeverWrittenToOrRunFrom) {
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer_answer(0)}));
  const fs::path elsewhere = staged_ / "elsewhere";  // where the link leads
  fs::create_directories(elsewhere);
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link in its place" : "another folder in its place");
    // Set by the hook and read afterwards; folder staying empty would mean that the hook never
    // ran.
    fs::path folder, moved;
    std::optional<tv::test::UnixLink> link;
    tv::test::set_protected_folder_hook([&](const fs::path& created) {
      folder = created;
      moved = created.wstring() + L"-moved";
      // A rename through Windows is refused while the folder is held (no delete
      // sharing), so the swap is made from the Linux side.
      EXPECT_FALSE(MoveFileW(folder.c_str(), moved.c_str()));
      // The real folder is moved aside rather than deleted, so the test can look into it later. In
      // the link case the name stays free until link is created below.
      std::string swap = "mv '" + tv::test::unix_path_of(folder) + "' '" + tv::test::unix_path_of(moved) + "'";
      if (!as_link) swap += " && mkdir '" + tv::test::unix_path_of(folder) + "'";
      tv::test::run_unix_shell(swap);
      // ASSERT leaves just the lambda, not the test, so the checks after ensure_microsoft_store
      // still run. In the link case the wait covers the moved folder alone, as the link does not
      // exist yet.
      ASSERT_TRUE(wait_for([&] { return fs::exists(moved) && (as_link || fs::exists(folder)); }));
      if (as_link) link.emplace(elsewhere, folder);
    });
    log_.mark();
    const auto ensured = ensure_microsoft_store(installer_, digest_);
    // The hook refers to folder, moved and link of this round, so it has to go before they do.
    tv::test::set_protected_folder_hook(nullptr);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(ensured.error(), "无法准备 Microsoft Store 安装程序的受保护副本，已停止安装");
    EXPECT_TRUE(calls_matching("--silent").empty()) << "the installer never ran";
    EXPECT_TRUE(calls_matching("STORE_SERVICES_READY").empty());
    EXPECT_EQ(log_.stages("store_installer_copy"), (Stages{{"store_installer_copy", "failed"}}));
    // Nothing was written where the name led, nor removed there, and no copy lies
    // in the held folder wherever it went. (Under Wine the moved folder itself
    // stays: Wine removes through a handle only while the name it was opened by
    // still leads to it.)
    if (as_link) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
      link.reset();
    } else {
      ASSERT_TRUE(fs::is_directory(folder)) << "the swapped-in folder is left alone";
      EXPECT_TRUE(fs::is_empty(folder));
      fs::remove(folder);
    }
    EXPECT_TRUE(!fs::exists(moved) || fs::is_empty(moved));
    std::error_code ignored;
    fs::remove(moved, ignored);
  }
}

TEST_F(StoreRepair, AProtectedFolderNotOwnedByAdministratorsOrSystemIsNotUsedAndGoesAgain) {
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer_answer(0)}));
  // Wine reads every folder as owned by the user who runs it.
  tv::test::set_protected_folder_owner_kept(true);
  fs::path folder;
  // The hook changes nothing here and just notes the folder's path, so that its removal can be
  // checked. The fixture's destructor clears it.
  tv::test::set_protected_folder_hook([&](const fs::path& created) { folder = created; });
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(),
            "无法准备 Microsoft Store 安装程序的受保护副本，已停止安装");
  EXPECT_TRUE(calls_matching("--silent").empty());
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder)) << "nothing is left behind";
}

// The elevation check comes before the signature, so no process is started and nothing is logged,
// not even a started record.
TEST_F(StoreRepair, NotElevatedOrIdentityUnreadableStopsBeforeAnything) {
  tv::test::set_installer_elevated(false);
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(), "请先完成管理员授权再安装 Microsoft Store");
  tv::test::set_installer_identity_failure("无法读取Windows权限身份");
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(), "无法读取Windows权限身份");
  // Reset by hand, since the fixture's destructor makes no such call.
  tv::test::set_installer_identity_failure(std::nullopt);
  EXPECT_TRUE(double_.calls().empty());
  EXPECT_TRUE(log_.records().empty());
}

// The whole trimmed output must be the marker and the exit code 0. This is stricter than the
// repair's marker, which may follow other lines: here a warning before it or the marker twice is
// refused.
TEST_F(StoreRepair, SignatureIsReadOnlyFromTheExactMarker) {
  const std::string text = "Microsoft Store 安装程序的微软签名或产品身份不符，已停止安装";
  struct Case {
    std::string stdout_text;
    int exit_code;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"", 1, "STORE_SIGNATURE 系统错误 0x80096010"},
      {"MICROSOFT_STORE_INSTALLER_VERIFIED", 1, ""},
      {"", 0, ""},
      {"microsoft_store_installer_verified", 0, ""},
      {"MICROSOFT_STORE_INSTALLER_VERIFIED.", 0, ""},
      {"warning\nMICROSOFT_STORE_INSTALLER_VERIFIED", 0, ""},
      {"MICROSOFT_STORE_INSTALLER_VERIFIED\nMICROSOFT_STORE_INSTALLER_VERIFIED", 0, ""},
      {"{\"verified\":true}", 0, ""},
  };
  for (const Case& c : cases) {
    double_.set_rules(json::array({{{"program", "powershell"}, {"match", "TESSARIN_STORE_INSTALLER"}, {"stdout", c.stdout_text},
                                    {"stderr", c.stderr_text}, {"exit_code", c.exit_code}}}));
    log_.mark();
    EXPECT_EQ(store_installer_signature(installer_).error(), text) << c.stdout_text;
    EXPECT_EQ(log_.stages("store_installer_signature"),
              (Stages{{"store_installer_signature", "started"}, {"store_installer_signature", "failed"}}));
  }
  const auto records = log_.records();
  double_.set_rules(json::array({{{"program", "powershell"}, {"match", "TESSARIN_STORE_INSTALLER"},
                                  {"stderr", "STORE_SIGNATURE 系统错误 0x80096010"}, {"exit_code", 1}}}));
  log_.mark();
  ASSERT_FALSE(store_installer_signature(installer_).has_value());
  bool logged_code = false;
  // The code may come with any of this stage's records, so they are all searched. 0x80096010 is
  // stored as the signed value -2146869232.
  for (auto& record : log_.records())
    logged_code |= record.stage == "store_installer_signature" && record.os_error == static_cast<std::int32_t>(0x80096010u);
  EXPECT_TRUE(logged_code) << "the script's HRESULT reaches the log";

  double_.set_rules(json::array({{{"program", "powershell"}, {"match", "TESSARIN_STORE_INSTALLER"},
                                  {"stdout", "  MICROSOFT_STORE_INSTALLER_VERIFIED\r\n"}}}));
  EXPECT_TRUE(store_installer_signature(installer_).has_value()) << "white space around the marker";
}

TEST_F(StoreRepair, PolicyOrAbsentServiceStopsBeforeAnyServiceIsTouched) {
  auto blocked = tv::test::store_answer(true);
  blocked["blocked_by_policy"] = true;
  auto absent = tv::test::store_answer(true);
  absent["services"][2] = tv::test::store_service("InstallService", "", false);
  auto lacking = tv::test::store_answer(true);
  lacking["services"].erase(4);  // a list without BITS does not stop the repair here
  struct Case {
    json answer;
    // No text means that the run gets past the inspection and ends at the repair, whose rule fails
    // on purpose.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {blocked, "Microsoft Store 被系统管理策略禁用，请由设备管理员解除策略后重试"},
      {absent, "Windows 应用安装或许可服务缺失，无法自动补装 Microsoft Store；请修复 Windows 系统组件后重试"},
      {lacking, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new double for each case starts with no recorded calls, so the counts below belong to this
    // case alone.
    tv::test::ProgramDouble fresh;
    fresh.set_rules(json::array({signature_verified, tv::test::inspection_rule(c.answer.dump()),
                                 repair_answer("", 1, "STORE_SERVICE 系统错误 0x80070422"), installer_answer(0)}));
    const auto ensured = ensure_microsoft_store(installer_, digest_);
    ASSERT_FALSE(ensured.has_value());
    std::size_t repairs = 0, runs = 0;
    for (auto& call : fresh.calls()) {
      repairs += call["script"].get<std::string>().find("STORE_SERVICES_READY") != std::string::npos;
      runs += call["args"] == json::array({"--silent"});
    }
    EXPECT_EQ(runs, 0u);
    if (c.text) {
      EXPECT_EQ(ensured.error(), *c.text);
      EXPECT_EQ(repairs, 0u);
    } else {
      EXPECT_EQ(ensured.error(), "Windows 阻止了应用商店依赖服务的启动；请导出诊断日志检查服务策略或系统组件");
      EXPECT_EQ(repairs, 1u);
    }
  }
}

// Success needs both exit code 0 and the marker as the last line; each case breaks at least one of
// them. The progress lines are logged either way, so the log shows how far the repair got.
TEST_F(StoreRepair, ServiceRepairSucceedsOnlyWithItsFinalMarker) {
  const std::string text = "Windows 阻止了应用商店依赖服务的启动；请导出诊断日志检查服务策略或系统组件";
  const std::string until_install =
      "SERVICE:AppXSvc:started\nSERVICE:AppXSvc:completed\nSERVICE:ClipSVC:started\nSERVICE:ClipSVC:completed\n"
      "SERVICE:InstallService:started\n";
  const Stages first_five{{"store_service_appx", "started"}, {"store_service_appx", "completed"},
                          {"store_service_license", "started"}, {"store_service_license", "completed"},
                          {"store_service_install", "started"}};
  Stages all_ten = first_five;
  for (const Stages::value_type& more : Stages{{"store_service_install", "completed"}, {"store_service_update", "started"},
                                               {"store_service_update", "completed"}, {"store_service_transfer", "started"},
                                               {"store_service_transfer", "completed"}})
    all_ten.push_back(more);
  struct Case {
    json rule;
    Stages services;
  };
  // Exit code 1 with the full output still fails, and so does exit code 0 with a line after the
  // marker. STORE_SERVICES_READY_NOT contains the marker but is another line. Of the seven lines
  // in the sixth case just the last two are well formed.
  const Case cases[] = {
      {repair_answer(until_install, 1, "STORE_SERVICE 系统错误 0x80070422"), first_five},
      {repair_answer(all_services_repaired, 1), all_ten},
      {repair_answer(until_install), first_five},
      {repair_answer(all_services_repaired + "trailing line\n"), all_ten},
      {repair_answer("STORE_SERVICES_READY_NOT"), {}},
      {repair_answer("SERVICE:Spooler:started\nSERVICE:BITS:running\nSERVICE:BITS:started:x\nservice:BITS:started\n"
                     "SERVICE:bits:started\n SERVICE:BITS:started \nSERVICE:BITS:completed"),
       {{"store_service_transfer", "started"}, {"store_service_transfer", "completed"}}},
      {repair_answer(""), {}},
  };
  for (const Case& c : cases) {
    double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()), c.rule,
                                   installer_answer(0)}));
    log_.mark();
    EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(), text) << c.rule.dump();
    // The underscore at the end keeps store_services_repair out of this list; that stage is
    // checked on its own below.
    EXPECT_EQ(log_.stages("store_service_"), c.services) << c.rule.dump();
    EXPECT_EQ(log_.stages("store_services_repair"),
              (Stages{{"store_services_repair", "started"}, {"store_services_repair", "failed"}}));
  }
  EXPECT_TRUE(calls_matching("--silent").empty());
}

TEST_F(StoreRepair, InstallerExitCodeAndTimeLimit) {
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer_answer(1)}));
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(),
            "微软官方商店安装程序未能完成静默安装，请导出诊断日志检查网络、系统版本及安装退出码");
  const auto install = log_.stages("store_silent_install");
  // A bad exit code is logged as installer_failed, not verified, though the rules would report a
  // healthy Store if asked again.
  EXPECT_EQ(install, (Stages{{"store_silent_install", "started"}, {"store_silent_install", "installer_failed"}}));

  // inspection_interval is named again because the braces build a whole new set of limits. The
  // installer would sleep 600000 ms, ten minutes, so the 1 s limit has to end it.
  tv::test::set_store_repair_limits({.installer = 1s, .inspection_interval = 1ms});
  double_.set_rules(json::array({signature_verified, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                 repair_answer(all_services_repaired), installer_answer(0, 600000)}));
  log_.mark();
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(), "系统检查超时，请重试");
  const auto runner = log_.stages("system_process");
  EXPECT_NE(std::find(runner.begin(), runner.end(), std::pair<std::string, std::string>{"system_process", "timeout"}), runner.end())
      << "the runner stopped the installer";
}

TEST_F(StoreRepair, LateRegistrationIsAcceptedWithinTheInspectionLimit) {
  // Sets rules under which the given number of inspections find an unhealthy Store and the later
  // ones a healthy one. The order matters: the limited rule comes first and the unlimited one
  // takes over when it is used up.
  auto inspections = [&](int unhealthy) {
    json unhealthy_rule = tv::test::inspection_rule(tv::test::store_answer(false).dump());
    unhealthy_rule["max_uses"] = unhealthy;
    double_.set_rules(json::array({signature_verified, unhealthy_rule, tv::test::inspection_rule(tv::test::store_answer(true).dump()),
                                   repair_answer(all_services_repaired), installer_answer(0)}));
  };
  // Before the installer one inspection; after it at most twelve.
  inspections(12);
  // Twelve unhealthy answers are one before the installer and eleven after it, so the thirteenth
  // inspection in all, the twelfth afterwards, is the first healthy one.
  ASSERT_TRUE(ensure_microsoft_store(installer_, digest_).has_value()) << "healthy at the twelfth re-inspection";
  EXPECT_EQ(calls_matching("STORE_INSPECT").size(), 13u);

  tv::test::ProgramDouble fresh;
  // Without max_uses this rule answers each inspection, so the Store never becomes healthy and the
  // limit is reached.
  json unhealthy_rule = tv::test::inspection_rule(tv::test::store_answer(false).dump());
  fresh.set_rules(json::array({signature_verified, unhealthy_rule, repair_answer(all_services_repaired), installer_answer(0)}));
  log_.mark();
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(),
            "Microsoft Store 安装程序已结束，但注册与依赖复查尚未通过；请导出诊断日志后重试");
  std::size_t inspected = 0;
  for (auto& call : fresh.calls()) inspected += call["script"].get<std::string>().find("STORE_INSPECT") != std::string::npos;
  EXPECT_EQ(inspected, 13u);
  auto needs_repair = log_.stages("store_inspection");
  EXPECT_EQ(std::count(needs_repair.begin(), needs_repair.end(), std::pair<std::string, std::string>{"store_inspection", "needs_repair"}), 13);

  json failing_later = tv::test::inspection_rule(tv::test::store_answer(false).dump());
  // Two unhealthy answers cover the inspection before the installer and the first after it; the
  // next one is malformed, and its text comes back instead of the one for a used-up limit.
  failing_later["max_uses"] = 2;
  fresh.set_rules(json::array({signature_verified, failing_later, tv::test::inspection_rule("not json"),
                               repair_answer(all_services_repaired), installer_answer(0)}));
  EXPECT_EQ(ensure_microsoft_store(installer_, digest_).error(), "Microsoft Store 检查结果格式无效");
}

}  // namespace
}  // namespace tv::windows_store
