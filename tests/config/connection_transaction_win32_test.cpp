// The connection save on real files under Wine, with failures injected through the
// test build's seam or caused for real (held files, locks, read-only attributes).
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <set>

#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "config/connection_transaction.hpp"
#include "config/relay_endpoints.hpp"
#include "config/test_seam.hpp"
#include "event_recorder.hpp"
#include "scratch_dir.hpp"
#include "unix_link.hpp"

namespace {

namespace fs = std::filesystem;
namespace seam = tv::config::test_seam;
using tv::config::connection_transaction;
using tv::diagnostics::Event;
using tv::test::EventRecorder;
using tv::test::read_file;
using tv::test::ScratchDir;
using tv::test::write_file;
using Lines = std::vector<std::string>;

// Shared by the tests below, which recognise an untouched home by these exact old bytes. The
// comment inside old_config would be lost if the file were parsed and written anew.
const std::string base(tv::config::primary_relay_base_url());
const std::string key = "sk-secret-0123456789";
const std::optional<std::string> shell_path = std::string("C:\\Tools\\git\\cmd;C:\\Windows");
const std::string old_config = "model = \"old\"\n# the user's own settings\n";
const std::string old_auth = "{\"OPENAI_API_KEY\": \"sk-old\"}";

// Built with shell_path, so it matches only a save that was given shell_path too; a save with
// std::nullopt writes one line less.
std::string new_config() { return *tv::config::render_codex_config("gpt-5", base, shell_path); }
std::string new_auth() { return std::string(tv::config::render_auth_json(key)->view()); }

// The hooks set below capture locals of their test by reference. Clearing the hook in a destructor
// also covers a test that leaves early through a failed ASSERT; otherwise the next save in this
// process would call into a dead frame.
struct SeamReset {
  ~SeamReset() { seam::set_hook(nullptr); }
};

// Looks at one level only and includes directories. Comparing the whole set is what lets the tests
// notice a leftover staged file or backup.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The token of the save, from the staged or backup name it left or is using.
std::string token_in(const fs::path& dir) {
  for (const auto& name : names_in(dir)) {
    // A name counts only if exactly 43 characters follow the prefix: config.toml.tmp. has 16
    // characters, so the full name must have 59. With files of several saves in the folder this
    // returns the first match in sorted order, so call it while one token is present.
    for (std::string_view prefix : {"config.toml.tmp.", "config.toml.bak-", "auth.json.tmp.", "auth.json.bak-"})
      if (name.starts_with(prefix) && name.size() == prefix.size() + 43) return name.substr(prefix.size());
  }
  return {};
}

// The expected events for staging one file: an opening line, a started and completed pair for each
// of five steps, and two closing lines, 13 in all. Events carry <id> in place of the random token,
// which makes them comparable between runs.
Lines staging(const std::string& name) {
  const std::string label = name + ".tmp.<id>";
  Lines lines{"保存文件|started|" + label};
  for (std::string stage : {"create_temporary", "protect_temporary", "write_temporary", "sync_temporary", "replace_private"}) {
    lines.push_back(stage + "|started|" + label);
    lines.push_back(stage + "|completed|" + label);
  }
  lines.push_back("替换文件|completed|" + label);
  lines.push_back("持久保存|completed|" + label);
  return lines;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Lines started{"检查配置目录|started|official-configuration-directory"};
// The order matters: auth.json is put in place before config.toml, so a failure on the second file
// has to undo the first.
const Lines enabling{"启用新配置|started|auth.json.tmp.<id>", "启用新配置|completed|auth.json.tmp.<id>",
                     "启用新配置|started|config.toml.tmp.<id>", "启用新配置|completed|config.toml.tmp.<id>"};
const Lines finished{"连接配置完成|completed|-"};

// Searches the serialized form, so the key is found in whichever field it might slip into. It
// consists of letters, digits and hyphens, which JSON does not escape, so a plain search is
// enough.
void expect_no_key_anywhere(const std::vector<Event>& events, const std::string& text = {}) {
  for (const auto& event : events) {
    auto line = tv::diagnostics::serialize_event(event);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find(key), std::string::npos) << *line;
  }
  EXPECT_EQ(text.find(key), std::string::npos);
}

// The access list of a file as SDDL text, and the current user's SID.
std::wstring access_list(const fs::path& path) {
  // After the call dacl points into the descriptor's memory, so just the descriptor is freed. On
  // failure the returned word cannot equal an access list, and a comparison with one fails.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return L"unreadable";
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring result = text ? text : L"";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // The first call fails on purpose and reports the size needed; the second fills the buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  // The SID pointer leads into buffer, so the text must be made while buffer is alive.
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::wstring sid = text ? text : L"";
  LocalFree(text);
  return sid;
}

// A Codex home holding the user's previous files.
struct ExistingHome {
  // Has to stay before root, which is built from it: members are initialised in the order of their
  // declaration. The home is a subfolder so that tests can move it or put other folders beside it.
  ScratchDir dir;
  fs::path root = dir / "codex";
  ExistingHome() {
    fs::create_directory(root);
    write_file(root / "config.toml", old_config);
    write_file(root / "auth.json", old_auth);
  }
  // Expects both old files byte for byte and no names beyond these and others. The lock file is
  // allowed by default because a save leaves it behind even when it fails.
  void expect_untouched(const std::set<std::string>& others = {".tessarin-connection.lock"}) const {
    EXPECT_EQ(read_file(root / "config.toml"), old_config);
    EXPECT_EQ(read_file(root / "auth.json"), old_auth);
    std::set<std::string> expected{"config.toml", "auth.json"};
    expected.insert(others.begin(), others.end());
    EXPECT_EQ(names_in(root), expected);
  }
};

TEST(ConnectionTransaction, SaveOverExistingFilesBacksThemUpAndEnablesAuthFirst) {
  ExistingHome home;
  EventRecorder recorder;
  auto result = connection_transaction(home.root, "gpt-5", base, key, shell_path, recorder.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, home.root / "config.toml");

  // The full order is part of the contract: both files are staged before either original is backed
  // up, and both backups are complete before anything is enabled. A failure during staging
  // therefore finds the originals still in place.
  EXPECT_EQ(recorder.summary(),
            concat({started, staging("config.toml"), staging("auth.json"),
                    {"原地备份|started|config.toml", "原地备份|completed|config.toml", "原地备份|started|auth.json",
                     "原地备份|completed|auth.json"},
                    enabling, finished}));
  for (const auto& event : recorder.events) {
    EXPECT_EQ(event.version, "0.1.10");
    EXPECT_EQ(event.process_id, GetCurrentProcessId());
  }
  expect_no_key_anywhere(recorder.events);

  // Taken before the second save below, after which the folder holds two tokens.
  const std::string token = token_in(home.root);
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // The staged names are gone because enabling moves those files; the lock file stays and, as
  // checked below, is empty.
  EXPECT_EQ(names_in(home.root), (std::set<std::string>{"config.toml", "auth.json", ".tessarin-connection.lock",
                                                        "config.toml.bak-" + token, "auth.json.bak-" + token}));
  EXPECT_EQ(read_file(home.root / "config.toml"), new_config());
  EXPECT_EQ(read_file(home.root / "auth.json"), new_auth());
  EXPECT_EQ(read_file(home.root / ("config.toml.bak-" + token)), old_config);
  EXPECT_EQ(read_file(home.root / ("auth.json.bak-" + token)), old_auth);
  EXPECT_EQ(read_file(home.root / ".tessarin-connection.lock"), "");

  // Moved into place, not copied: both files keep the staged copies' private list,
  // full access for SYSTEM and the user only (Wine drops the protection flag, which
  // only Windows shows as "D:P"). A file written plainly beside them has more.
  const std::wstring private_list = L"(A;;FA;;;SY)(A;;FA;;;" + current_user_sid() + L")";
  for (const char* name : {"config.toml", "auth.json"}) {
    const std::wstring list = access_list(home.root / name);
    EXPECT_TRUE(list == L"D:" + private_list || list == L"D:P" + private_list) << name;
  }
  write_file(home.root / "plain.txt", "x");
  // Shows that the private list is not simply what a new file in this folder gets, which would
  // make the check above meaningless.
  EXPECT_NE(access_list(home.root / "plain.txt"), L"D:" + private_list);
  // Removed so that it does not count among the names at the end of the test.
  fs::remove(home.root / "plain.txt");

  auto connected = tv::config::inspect_connection(home.root);
  ASSERT_TRUE(connected && *connected);
  EXPECT_EQ((*connected)->api_key, key);

  // A second save adds a second pair of backups under a new token.
  EventRecorder again;
  ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, again.sink()));
  // Five names after the first save plus two new backups make seven.
  EXPECT_EQ(names_in(home.root).size(), 7u);
}

TEST(ConnectionTransaction, MissingHomeIsCreatedAndNothingIsBackedUp) {
  ScratchDir dir;
  // Neither profile nor .codex exists yet, so the save has to create both levels.
  const fs::path root = dir / "profile" / ".codex";
  EventRecorder recorder;
  auto result = connection_transaction(root, "gpt-5", base, key, std::nullopt, recorder.sink());
  ASSERT_TRUE(result) << result.error();
  // With no originals there are no backup events between staging and enabling.
  EXPECT_EQ(recorder.summary(), concat({started, staging("config.toml"), staging("auth.json"), enabling, finished}));
  EXPECT_EQ(names_in(root), (std::set<std::string>{"config.toml", "auth.json", ".tessarin-connection.lock"}));
  EXPECT_EQ(read_file(root / "config.toml"), *tv::config::render_codex_config("gpt-5", base, std::nullopt));
}

TEST(ConnectionTransaction, TheResultIsTheHomeJoinedWithConfigTomlWhateverItsForm) {
  ScratchDir dir;
  fs::create_directory(dir / "codex");
  // Gives the home a trailing separator and forward slashes only. The returned path must keep that
  // form instead of a normalised one, while the files still land in the same folder.
  std::wstring forward = (dir / "codex").native() + L"/";
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  EventRecorder recorder;
  auto result = connection_transaction(fs::path(forward), "gpt-5", base, key, std::nullopt, recorder.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, fs::path(forward) / "config.toml");
  EXPECT_EQ(read_file(dir / "codex" / "auth.json"), new_auth());
}

TEST(ConnectionTransaction, RefusedRequestsSendNoEventAndAHomeWithoutNameOnlyTheStart) {
  ScratchDir dir;
  struct Case {
    std::string model, base, key;
    std::optional<std::string> path;
    std::string text;
  } cases[] = {
      {"gpt-5", base, "", std::nullopt, "API Key 格式无效，请检查后重新填写"},
      {"gpt-5 ", base, key, std::nullopt, "模型或服务地址无效"},
      {"gpt-5", base + "/", key, std::nullopt, "模型或服务地址无效"},
      {"gpt-5", base, key, std::string("C:\\a\nC:\\b"), "工具环境路径无效"},
  };
  for (const auto& c : cases) {
    EventRecorder recorder;
    EXPECT_EQ(connection_transaction(dir / "codex", c.model, c.base, c.key, c.path, recorder.sink()).error(), c.text);
    EXPECT_TRUE(recorder.events.empty());
  }
  // A refused request leaves no trace on disk: the home is not even created.
  EXPECT_FALSE(fs::exists(dir / "codex"));

  EventRecorder recorder;
  // A drive root has no last component. The request itself is valid here, so it passes validation
  // and the start is reported before the folder is refused.
  EXPECT_EQ(connection_transaction("C:\\", "gpt-5", base, key, std::nullopt, recorder.sink()).error(), "配置目录无效");
  EXPECT_EQ(recorder.summary(), started);
}

TEST(ConnectionTransaction, ABusySaveLockFailsAtOnceAndChangesNothing) {
  ExistingHome home;
  // Sharing is granted in full so that the save can open the lock file as well. The failure then
  // comes from the lock itself, system error 33, and not from a sharing conflict, which would be
  // 32.
  HANDLE lock = CreateFileW((home.root / ".tessarin-connection.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  // The zeroed OVERLAPPED starts the range at byte 0, and the two maximum values stretch it over
  // any possible length. This works on an empty file because Windows allows locking past the end.
  ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));

  EventRecorder recorder;
  auto result = connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink());
  EXPECT_EQ(result.error(),
            ".tessarin-connection.lock：获取保存锁失败；系统错误 33 / 0x00000021。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试");
  // No retry line appears: the save gives up on the first failed attempt.
  EXPECT_EQ(recorder.summary(), concat({started, {"获取保存锁|failed|.tessarin-connection.lock"}}));
  EXPECT_EQ(recorder.events.back().error_kind, "Uncategorized");
  home.expect_untouched();
  CloseHandle(lock);
}

TEST(ConnectionTransaction, ASecondSaveDuringTheFirstIsRefusedAndTheFirstGoesOn) {
  ExistingHome home;
  EventRecorder first;
  // The outer optional tells "never tried" from "tried and refused", so the test cannot pass if
  // the event did not arrive.
  std::optional<std::expected<fs::path, std::string>> second;
  first.on_event = [&](const Event& event) {
    // The stage is reported once for each of the two files; the check on second keeps it to one
    // nested save. That save has its own recorder, so its events do not come back into this
    // callback.
    if (!second && event.stage == "保存文件") {
      EventRecorder other;
      second = connection_transaction(home.root, "other", base, "sk-other", std::nullopt, other.sink());
    }
  };
  // Both saves run in one process and on one thread. The refusal still works because a Windows
  // file lock belongs to the handle that took it, not to the process.
  ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, shell_path, first.sink()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(),
            ".tessarin-connection.lock：获取保存锁失败；系统错误 33 / 0x00000021。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试");
  EXPECT_EQ(read_file(home.root / "config.toml"), new_config());
  EXPECT_EQ(read_file(home.root / "auth.json"), new_auth());
}

TEST(ConnectionTransaction, AReadOnlyTargetStopsTheSaveBeforeAnythingIsWritten) {
  {
    ExistingHome home;
    SetFileAttributesW((home.root / "auth.json").c_str(), FILE_ATTRIBUTE_READONLY);
    EventRecorder recorder;
    auto result = connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink());
    // auth.json is the second file, yet no staging event for config.toml comes before this: both
    // targets are checked before the first write.
    EXPECT_EQ(result.error(), "auth.json：检查原文件失败；系统错误 5 / 0x00000005。文件为只读，请解除该文件的只读属性后重试");
    EXPECT_EQ(recorder.summary(), concat({started, {"检查原文件|failed|auth.json"}}));
    EXPECT_EQ(recorder.events.back().os_error, 5);
    EXPECT_EQ(recorder.events.back().error_kind, "PermissionDenied");
    home.expect_untouched();
  }
  {
    ExistingHome home;
    SetFileAttributesW((home.root / "auth.json").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((home.root / "config.toml").c_str(), FILE_ATTRIBUTE_READONLY);
    EventRecorder recorder;
    // With both files read-only the message names config.toml, which shows that it is checked
    // first.
    EXPECT_EQ(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(),
              "config.toml：检查原文件失败；系统错误 5 / 0x00000005。文件为只读，请解除该文件的只读属性后重试");
    home.expect_untouched();
  }
}

TEST(ConnectionTransaction, HugeOrDirectoryTargetsAreRefusedAndDamagedOnesAreKeptAsBackups) {
  {
    ExistingHome home;
    // One byte more than 32 MiB (33,554,432).
    const std::string huge(33'554'433, 'x');
    write_file(home.root / "auth.json", huge);
    EventRecorder recorder;
    EXPECT_EQ(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(),
              "配置文件过大，已停止写入");
    EXPECT_EQ(recorder.summary(), concat({started, {"检查文件大小|failed|auth.json"}}));
    // Compares lengths, so a failure does not print 32 MiB of text.
    EXPECT_EQ(read_file(home.root / "auth.json").size(), huge.size());
    EXPECT_EQ(read_file(home.root / "config.toml"), old_config);
  }
  {
    ExistingHome home;
    fs::remove(home.root / "config.toml");
    fs::create_directory(home.root / "config.toml");
    EventRecorder recorder;
    EXPECT_EQ(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(),
              "配置文件路径无效，请检查文件是否为链接或目录");
    // The directory has to survive: it must be neither replaced nor moved away as a backup.
    EXPECT_TRUE(fs::is_directory(home.root / "config.toml"));
    EXPECT_EQ(read_file(home.root / "auth.json"), old_auth);
  }
  {
    ExistingHome home;
    const std::string damaged = "model = [\xFF\xFE\n\0garbage";
    write_file(home.root / "config.toml", damaged);
    EventRecorder recorder;
    // The old text is neither valid UTF-8 nor complete TOML, and the save must still succeed, so
    // it may not depend on parsing what it replaces.
    ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()));
    EXPECT_EQ(read_file(home.root / ("config.toml.bak-" + token_in(home.root))), damaged);
  }
}

TEST(ConnectionTransaction, EnablingConfigFailsAfterAuthAndTheUndoRestoresBoth) {
  ExistingHome home;
  EventRecorder recorder;
  // Another program holds the staged config.toml while it is being enabled, and
  // lets go after the last attempt.
  HANDLE held = INVALID_HANDLE_VALUE;
  // Plays the other program from inside the save's own events. The name in the event has <id> in
  // it, so the real token is read from the folder.
  recorder.on_event = [&](const Event& event) {
    if (event.stage == "启用新配置" && event.outcome == "started" && event.target == "config.toml.tmp.<id>") {
      const fs::path staged = home.root / ("config.toml.tmp." + token_in(home.root));
      // Delete access is not shared, so renaming the staged file fails with system error 32 for as
      // long as this handle is open.
      held = CreateFileW(staged.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Waits for "failed" and not "retry": letting go during the retries would allow one of them to
    // succeed. Afterwards the file has to be free, since the save still needs to delete it.
    if (event.stage == "启用新配置" && event.outcome == "failed" && held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
    }
  };
  auto result = connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink());
  EXPECT_EQ(result.error(),
            "config.toml.tmp.<id>：启用新配置失败；系统错误 32 / 0x00000020。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试");

  Lines lines = recorder.summary();
  const auto undo_start =
      std::find(lines.begin(), lines.end(), std::string("撤回未完成写入|started|auth.json")) - lines.begin();
  // If the line is missing, find returns the end and the index equals the size, so this stops the
  // test before the range below is used.
  ASSERT_LT(undo_start, static_cast<long>(lines.size()));
  // auth.json was already enabled, so its new file is withdrawn before the old one comes back.
  // config.toml has no withdrawal because its new file never got into place; it only needs its
  // backup restored.
  EXPECT_EQ(Lines(lines.begin() + undo_start, lines.end()),
            (Lines{"撤回未完成写入|started|auth.json", "撤回未完成写入|completed|auth.json",
                   "还原原文件|started|auth.json.bak-<id>", "还原原文件|completed|auth.json.bak-<id>",
                   "还原原文件|started|config.toml.bak-<id>", "还原原文件|completed|config.toml.bak-<id>"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "启用新配置|failed|config.toml.tmp.<id>"), 1);
  // Five retries and then one final failure; a change to the number of attempts shows up here.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "启用新配置|retry|config.toml.tmp.<id>"), 5);
  expect_no_key_anywhere(recorder.events, result.error());
  // Restoring uses the backups up and the staged file is deleted, so no extra names may remain.
  home.expect_untouched();
}

TEST(ConnectionTransaction, AFileChangedBeforeTheUndoKeepsItsBackupAndTheTextSaysSo) {
  SeamReset reset;
  ExistingHome home;
  const std::string changed = "{\"changed\": \"by another program\"}";
  // The staged config.toml no longer holds the new bytes when it is enabled; by
  // then another program has rewritten the new auth.json.
  seam::set_hook([&](std::string_view point, const fs::path& path, std::uint32_t) -> std::optional<seam::InjectedFailure> {
    if (point == "rename" && path.filename().string().starts_with("config.toml.tmp.")) {
      write_file(home.root / "auth.json", changed);
      return seam::InjectedFailure{"validate_source_contents",
                                   tv::diagnostics::custom_error(tv::diagnostics::IoErrorKind::InvalidData, "contents differ"),
                                   std::nullopt};
    }
    return std::nullopt;
  });
  EventRecorder recorder;
  auto result = connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink());
  // The message has two parts: the original failure, which has no system error number because the
  // injected error is a custom one, and an added sentence saying that a backup was kept.
  EXPECT_EQ(result.error(),
            "config.toml.tmp.<id>：启用新配置失败。保存未完成，请重试；仍失败时导出详细诊断"
            "。原文件备份已保留，部分文件同时被修改；请关闭相关程序后重新连接");
  const Lines lines = recorder.summary();
  // The undo withdraws auth.json only if it is still what this save wrote. The other program's
  // text has 33 bytes and the written one 71, so the length check already refuses. config.toml is
  // restored all the same: one failed undo does not stop the other.
  EXPECT_EQ(Lines(lines.end() - 7, lines.end()),
            (Lines{"启用新配置/validate_source_contents|failed|config.toml.tmp.<id>", "启用新配置|failed|config.toml.tmp.<id>",
                   "撤回未完成写入|started|auth.json", "撤回未完成写入/validate_source_length|failed|auth.json",
                   "撤回未完成写入|failed|auth.json", "还原原文件|started|config.toml.bak-<id>",
                   "还原原文件|completed|config.toml.bak-<id>"}));
  const std::string token = token_in(home.root);
  EXPECT_EQ(read_file(home.root / "config.toml"), old_config);
  EXPECT_EQ(read_file(home.root / "auth.json"), changed);
  EXPECT_EQ(read_file(home.root / ("auth.json.bak-" + token)), old_auth);
  // The backup of config.toml was used up by its restore. That of auth.json has to stay, as it is
  // now the sole copy of the old content.
  EXPECT_EQ(names_in(home.root), (std::set<std::string>{"config.toml", "auth.json", ".tessarin-connection.lock",
                                                        "auth.json.bak-" + token}));
  expect_no_key_anywhere(recorder.events, result.error());
}

TEST(ConnectionTransaction, AFailedStagingOrFlushLeavesTheTargetsAndDeletesOnlyItsOwnStagedFiles) {
  SeamReset reset;
  struct Case {
    std::string point, file;
    seam::InjectedFailure failure;
    std::string text;
    std::string last_event;
  } cases[] = {
      {"atomic_write", "auth.json.tmp.", {"replace_private", tv::diagnostics::os_error(32), std::nullopt},
       "auth.json.tmp.<id>：替换文件失败；系统错误 32 / 0x00000020。文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试",
       "replace_private|failed|auth.json.tmp.<id>"},
      {"flush", "config.toml.tmp.", {"", tv::diagnostics::os_error(5), std::nullopt},
       "config.toml.tmp.<id>：持久保存失败；系统错误 5 / 0x00000005。文件权限受限或仍被其他程序占用，请保存任务并关闭官方 Codex 后重试；仍失败时导出诊断",
       "持久保存|failed|config.toml.tmp.<id>"},
  };
  for (const auto& c : cases) {
    ExistingHome home;
    seam::set_hook([&](std::string_view point, const fs::path& path, std::uint32_t) -> std::optional<seam::InjectedFailure> {
      // Both the point and the file must match. In the first case config.toml is therefore staged
      // completely before auth.json fails, and its staged copy must be cleaned up too.
      if (point == c.point && path.filename().string().starts_with(c.file)) return c.failure;
      return std::nullopt;
    });
    EventRecorder recorder;
    EXPECT_EQ(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(), c.text);
    // The failure is the last event: nothing was backed up or enabled yet, so there is nothing to
    // undo, and deleting staged files is not reported.
    EXPECT_EQ(recorder.summary().back(), c.last_event);
    home.expect_untouched();
  }
}

TEST(ConnectionTransaction, CleanUpNeverDeletesAStagedNameThatThisSaveDidNotWrite) {
  ExistingHome home;
  // Again one byte above 32 MiB, so the save refuses the file on its size.
  const std::string foreign(33'554'433, 'f');
  EventRecorder recorder;
  // While config.toml is being staged, something else puts a large file under the
  // staged name of auth.json.
  recorder.on_event = [&](const Event& event) {
    // By this event the staged config.toml exists, so its token can be read and used to build the
    // name the save is about to take for auth.json.
    if (event.stage == "持久保存" && event.target == "config.toml.tmp.<id>")
      write_file(home.root / ("auth.json.tmp." + token_in(home.root)), foreign);
  };
  EXPECT_EQ(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(),
            "配置文件过大，已停止写入");
  EXPECT_EQ(recorder.summary().back(), "检查文件大小|failed|auth.json.tmp.<id>");
  const std::string token = token_in(home.root);
  EXPECT_EQ(read_file(home.root / ("auth.json.tmp." + token)).size(), foreign.size()) << "not this save's file: kept";
  // The save's own staged config.toml must be gone while the foreign file stays. Clean-up thus has
  // to go by what was written, not by which names carry the token.
  home.expect_untouched({".tessarin-connection.lock", "auth.json.tmp." + token});
}

TEST(ConnectionTransaction, LeftoversOfEarlierSavesNeitherBlockNorDisappear) {
  ExistingHome home;
  // Has the length of a real token, so these names look just like those of an earlier save that
  // was cut short.
  const std::string old_token(43, 'A');
  write_file(home.root / ("config.toml.tmp." + old_token), "staged long ago");
  write_file(home.root / ("auth.json.bak-" + old_token), "backup long ago");
  EventRecorder recorder;
  ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()));
  EXPECT_EQ(read_file(home.root / ("config.toml.tmp." + old_token)), "staged long ago");
  EXPECT_EQ(read_file(home.root / ("auth.json.bak-" + old_token)), "backup long ago");
}

TEST(ConnectionTransaction, TheLegacyRecordIsArchivedAndADirectoryInItsPlaceDoesNotFailTheSave) {
  {
    ExistingHome home;
    write_file(home.root / ".tessarin-connection-transaction.json", "{\"legacy\":true}");
    EventRecorder recorder;
    ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()));
    const Lines lines = recorder.summary();
    // The record is archived after both files are enabled and before the final event, so it is
    // touched only once the new connection is in place.
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"归档旧保存记录|started|.tessarin-connection-transaction.json",
                     "归档旧保存记录|completed|.tessarin-connection-transaction.json", "连接配置完成|completed|-"}));
    EXPECT_FALSE(fs::exists(home.root / ".tessarin-connection-transaction.json"));
    // The archive gets the same token as the two backups, and it is from their names that token_in
    // reads it.
    EXPECT_EQ(read_file(home.root / (".tessarin-connection-transaction.json.bak-" + token_in(home.root))), "{\"legacy\":true}");
  }
  {
    ExistingHome home;
    fs::create_directory(home.root / ".tessarin-connection-transaction.json");
    EventRecorder recorder;
    ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()));
    const Lines lines = recorder.summary();
    // Archiving is optional work: its failure is reported as an event, but the save still ends as
    // completed and returns success.
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"检查文件类型|failed|.tessarin-connection-transaction.json", "连接配置完成|completed|-"}));
    EXPECT_TRUE(fs::is_directory(home.root / ".tessarin-connection-transaction.json"));
  }
}

TEST(ConnectionTransaction, AHomeSwappedForALinkAfterItsCheckIsRefusedAndNothingIsWrittenThroughIt) {
  SeamReset reset;
  ExistingHome home;
  fs::create_directory(home.dir / "elsewhere");
  // Filled from inside the hook, but declared out here so that the link is still there while the
  // save goes on and the checks run.
  std::optional<tv::test::UnixLink> link;
  seam::set_hook([&](std::string_view point, const fs::path&, std::uint32_t) -> std::optional<seam::InjectedFailure> {
    if (point == "pin") {
      // The move has to succeed, which shows that the home is not yet held at this point.
      EXPECT_TRUE(MoveFileExW(home.root.c_str(), (home.dir / "moved").c_str(), 0));
      link.emplace(home.dir / "elsewhere", home.root);
      EXPECT_TRUE(link->made());
    }
    // No failure is injected; the refusal has to come from the save noticing the link itself.
    return std::nullopt;
  });
  EventRecorder recorder;
  EXPECT_EQ(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(),
            "官方配置目录包含链接、重解析点或非目录项");
  EXPECT_EQ(recorder.summary(), concat({started, {"检查配置目录|failed|official-configuration-directory"}}));
  // Not even the lock file may have been created through the link.
  EXPECT_TRUE(fs::is_empty(home.dir / "elsewhere"));
  EXPECT_EQ(read_file(home.dir / "moved" / "config.toml"), old_config);
  EXPECT_EQ(read_file(home.dir / "moved" / "auth.json"), old_auth);
}

TEST(ConnectionTransaction, AHomeThatIsOrPassesThroughALinkIsRefused) {
  ScratchDir dir;
  fs::create_directories(dir / "real" / "codex");
  // One link sits in the middle of the path and the other is the home itself, so checking the last
  // component alone would miss the first.
  tv::test::UnixLink through(dir / "real", dir / "linked");
  tv::test::UnixLink itself(dir / "real" / "codex", dir / "codex");
  ASSERT_TRUE(through.made() && itself.made());
  for (const fs::path& root : {dir / "linked" / "codex", dir / "codex"}) {
    EventRecorder recorder;
    EXPECT_EQ(connection_transaction(root, "gpt-5", base, key, std::nullopt, recorder.sink()).error(),
              "托管目录包含链接、重解析点或非目录项");
    // The refusal comes with a different message from the one in the test before and sends no
    // failed event after the start.
    EXPECT_EQ(recorder.summary(), started);
  }
  EXPECT_TRUE(fs::is_empty(dir / "real" / "codex"));
}

TEST(ConnectionTransaction, TheHomeAndItsParentCannotBeMovedWhileASaveRuns) {
  ExistingHome home;
  EventRecorder recorder;
  // Left empty if the event never comes, and an empty optional does not equal false, so the checks
  // below would fail.
  std::optional<bool> home_moved, parent_moved;
  recorder.on_event = [&](const Event& event) {
    if (event.stage == "保存文件" && !home_moved) {
      home_moved = MoveFileExW(home.root.c_str(), (home.dir / "moved").c_str(), 0) != 0;
      // The parent is tried as well because moving it would carry the home away under the save
      // just the same.
      parent_moved = MoveFileExW(home.dir.path().c_str(), (home.dir.path().native() + L"-moved").c_str(), 0) != 0;
    }
  };
  ASSERT_TRUE(connection_transaction(home.root, "gpt-5", base, key, std::nullopt, recorder.sink()));
  EXPECT_EQ(home_moved, false);
  EXPECT_EQ(parent_moved, false);
  EXPECT_EQ(read_file(home.root / "auth.json"), new_auth());
  // Once the save has returned, nothing is held any more.
  EXPECT_TRUE(MoveFileExW(home.root.c_str(), (home.dir / "moved").c_str(), 0));
}

}  // namespace
