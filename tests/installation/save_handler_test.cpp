// The configuration save handler in this (elevated, under Wine) process: a save
// into a home whose levels are missing, the refusals, the user's own access to the
// home and to every file the save replaces, a directory changed between its check
// and its lock, and the locks held on the whole chain while the files are replaced.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "config/connection_inspection.hpp"
#include "config/relay_endpoints.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/paths.hpp"
#include "installation/save_handler.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "test_installation_settings.hpp"
#include "unix_link.hpp"

namespace {

using namespace tv::installation;
using namespace std::chrono_literals;
using tv::test::ScratchDir;
namespace fs = std::filesystem;

const std::string key = "sk-test-0123456789";

class SaveHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tv::diagnostics::init_log_context(tv::diagnostics::data_directory().value()); }
  void TearDown() override {
    for (const wchar_t* name :
         {L"TV_TEST_USER_DENIED_PATH", L"TV_TEST_USER_HIGH_LABEL_PATH", L"TV_TEST_SAVE_PAUSE_DIR"})
      SetEnvironmentVariableW(name, nullptr);
    tv::test::set_checked_item_hook(nullptr);
  }
  ConfigurationRequest request(const fs::path& root, std::string model = "gpt-5") const {
    return ConfigurationRequest{root, std::move(model), std::string(tv::config::primary_relay_base_url()), key,
                                std::nullopt};
  }
  static std::vector<tv::diagnostics::Event> admin_records() {
    std::vector<tv::diagnostics::Event> found;
    auto data = tv::diagnostics::data_directory().value();
    for (auto& record : tv::test::read_log(data / "logs" / "operations.jsonl"))
      if (record.operation == "save_connection_admin" && record.process_id == GetCurrentProcessId())
        found.push_back(record);
    return found;
  }
  ScratchDir scratch_{"tv-save-handler"};
};

TEST_F(SaveHandler, CreatesMissingLevelsAndSavesTheConnectionWithItsEventsInTheReplyAndTheLog) {
  const auto before = admin_records().size();
  const fs::path home = scratch_ / "profile" / ".codex";
  const Reply reply = save_connection_admin(request(home));
  ASSERT_FALSE(reply.error.has_value()) << *reply.error;
  auto saved = tv::config::inspect_connection(home);
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ(**saved, (tv::config::ExistingConnection{"gpt-5", std::string(tv::config::primary_relay_base_url()), key}));
  ASSERT_FALSE(reply.events.empty());
  EXPECT_EQ(reply.events.front().stage, "检查配置目录");
  EXPECT_EQ(reply.events.back().stage, "连接配置完成");
  // Every reply event is in the local log under the handler's own operation,
  // between its opening and closing records.
  const auto all = admin_records();
  const std::vector<tv::diagnostics::Event> records(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(records.size(), reply.events.size() + 2);
  EXPECT_EQ(records.front().stage + " " + records.front().outcome, "operation started");
  EXPECT_EQ(records.back().stage + " " + records.back().outcome, "operation completed");
  for (std::size_t i = 0; i < reply.events.size(); ++i) {
    EXPECT_EQ(records[i + 1].stage, reply.events[i].stage);
    EXPECT_EQ(records[i + 1].operation_id, records.front().operation_id);
  }
  for (const auto& record : records) EXPECT_EQ(tv::diagnostics::serialize_event(record)->find(key), std::string::npos);

  // A second save over the existing pair replaces it.
  const Reply again = save_connection_admin(request(home, "gpt-5-mini"));
  ASSERT_FALSE(again.error.has_value()) << *again.error;
  EXPECT_EQ(tv::config::inspect_connection(home).value()->model, "gpt-5-mini");
}

TEST_F(SaveHandler, RefusesHomesAndRequestsItMayNotSaveAndCreatesNothing) {
  const fs::path missing = scratch_ / "never" / ".codex";
  struct Case {
    ConfigurationRequest request;
    std::string text;
  };
  auto bad_key = request(missing);
  bad_key.key = " padded ";
  const std::vector<Case> cases = {
      {request("C:\\"), "官方配置目录必须为本机绝对目录"},
      {request("relative\\.codex"), "官方配置目录必须为本机绝对目录"},
      {request("\\\\server\\share\\.codex"), "官方配置目录包含不支持的路径组件"},
      {request(scratch_ / "home:stream"), "官方配置目录包含不支持的路径组件"},
      {request(scratch_ / ".." / "escape"), "官方配置目录包含不支持的路径组件"},
      {bad_key, "API Key 格式无效，请检查后重新填写"},
      {request(missing, "bad model\n"), "模型或服务地址无效"},
  };
  for (const auto& c : cases) {
    const Reply reply = save_connection_admin(c.request);
    EXPECT_EQ(reply.error, c.text) << c.request.root.string();
    EXPECT_TRUE(reply.events.empty());
  }
  EXPECT_FALSE(fs::exists(scratch_ / "never"));
}

// Levels that Windows reads otherwise than written are refused by the root's rules
// before any level of the chain is created: nothing is left in the scratch folder.
TEST_F(SaveHandler, LevelsWindowsReadsOtherwiseAreRefusedBeforeAnyLevelIsCreated) {
  for (const fs::path& home :
       {scratch_ / "codex-con" / "CON", scratch_ / "codex-dot. ", scratch_ / "codex-space " / ".codex",
        scratch_ / "codex-lpt" / "lpt1.d" / ".codex", scratch_ / "codex-mark" / "a?b",
        scratch_ / "codex-nul" / "nul.txt" / ".codex"}) {
    const Reply reply = save_connection_admin(request(home));
    EXPECT_EQ(reply.error, "官方配置目录包含不支持的路径组件") << home.string();
    EXPECT_TRUE(reply.events.empty());
    EXPECT_TRUE(fs::is_empty(scratch_.path())) << home.string();
  }
}

TEST_F(SaveHandler, AChainItemThatIsAFileOrALinkIsRefused) {
  tv::test::write_file(scratch_ / "file", "x");
  fs::create_directories(scratch_ / "real" / ".codex");
  tv::test::UnixLink link(scratch_ / "real", scratch_ / "linked");
  for (const fs::path& home : {scratch_ / "file" / ".codex", scratch_ / "linked" / ".codex"}) {
    const Reply reply = save_connection_admin(request(home));
    EXPECT_EQ(reply.error, "官方配置目录包含链接、重解析点或非目录项") << home.string();
  }
  EXPECT_FALSE(fs::exists(scratch_ / "real" / ".codex" / "config.toml"));
}

TEST_F(SaveHandler, AHomeTheUserCouldNotWriteThemselvesIsRefusedBeforeAnythingChanges) {
  // An existing home with the user's old pair, closed to the user.
  const fs::path home = scratch_ / ".codex";
  ASSERT_FALSE(save_connection_admin(request(home)).error.has_value());
  const auto old_config = tv::test::read_file(home / "config.toml");
  SetEnvironmentVariableW(L"TV_TEST_USER_DENIED_PATH", home.c_str());
  const Reply refused = save_connection_admin(request(home, "gpt-5-mini"));
  EXPECT_EQ(refused.error, "当前Windows用户无权写入该官方配置目录，已停止保存");
  EXPECT_EQ(tv::test::read_file(home / "config.toml"), old_config);
  // A missing level is not created in a directory closed to the user.
  SetEnvironmentVariableW(L"TV_TEST_USER_DENIED_PATH", scratch_.path().c_str());
  EXPECT_EQ(save_connection_admin(request(scratch_ / "new" / ".codex")).error,
            "当前Windows用户无权写入该官方配置目录，已停止保存");
  EXPECT_FALSE(fs::exists(scratch_ / "new"));
}

TEST_F(SaveHandler, AFileTheUserCouldNotReplaceOrAHighLabelStopsTheSaveBeforeAnythingChanges) {
  // The user's old pair and a legacy record of an earlier version.
  const fs::path home = scratch_ / ".codex";
  ASSERT_FALSE(save_connection_admin(request(home)).error.has_value());
  tv::test::write_file(home / ".tessarin-connection-transaction.json", "{}");
  const auto listing = [&] {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : fs::directory_iterator(home))
      entries.emplace_back(entry.path().filename().string(), tv::test::read_file(entry.path()));
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const auto before = listing();
  struct Case {
    const wchar_t* variable;
    fs::path path;
  };
  // Under Wine the switches of the test build decide the user's check: Wine keeps
  // no access list a user could be refused by, and no integrity label. A labelled
  // item refuses only a check that reads its label.
  const Case cases[] = {
      {L"TV_TEST_USER_DENIED_PATH", home / "config.toml"},
      {L"TV_TEST_USER_DENIED_PATH", home / "auth.json"},
      {L"TV_TEST_USER_DENIED_PATH", home / ".tessarin-connection-transaction.json"},
      {L"TV_TEST_USER_HIGH_LABEL_PATH", home},
      {L"TV_TEST_USER_HIGH_LABEL_PATH", home / "auth.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    SetEnvironmentVariableW(c.variable, c.path.c_str());
    const Reply refused = save_connection_admin(request(home, "gpt-5-mini"));
    SetEnvironmentVariableW(c.variable, nullptr);
    EXPECT_EQ(refused.error, "当前Windows用户无权写入该官方配置目录，已停止保存");
    EXPECT_TRUE(refused.events.empty()) << "the transaction never started";
    EXPECT_EQ(listing(), before);
  }
  // Nothing closed to the user: the save goes on.
  EXPECT_FALSE(save_connection_admin(request(home, "gpt-5-mini")).error.has_value());
  EXPECT_EQ(tv::config::inspect_connection(home).value()->model, "gpt-5-mini");
}

TEST_F(SaveHandler, ADirectoryOfTheChainChangedBetweenItsCheckAndItsLockIsCaught) {
  const fs::path outer = scratch_ / "outer";
  const fs::path home = outer / ".codex";
  fs::create_directories(home);
  // Checked as a directory, then swapped for a file of the same name before the open.
  tv::test::set_checked_item_hook([&](std::string_view point, std::wstring_view item) {
    if (point == "save_directory" && fs::path(item) == outer && !fs::exists(scratch_ / "outer-moved")) {
      EXPECT_TRUE(MoveFileW(outer.c_str(), (scratch_ / "outer-moved").c_str()));
      tv::test::write_file(outer, "not a directory");
    }
    return true;
  });
  const Reply reply = save_connection_admin(request(home));
  tv::test::set_checked_item_hook(nullptr);
  EXPECT_EQ(reply.error, "官方配置目录在锁定期间发生变化");
  EXPECT_TRUE(reply.events.empty());
  EXPECT_EQ(tv::test::read_file(outer), "not a directory");
  EXPECT_FALSE(fs::exists(scratch_ / "outer-moved" / ".codex" / "config.toml"));
}

TEST_F(SaveHandler, EveryDirectoryOfTheChainIsHeldAgainstRenamesWhileTheFilesAreReplaced) {
  const fs::path home = scratch_ / "outer" / ".codex";
  fs::create_directories(scratch_ / "pause");
  SetEnvironmentVariableW(L"TV_TEST_SAVE_PAUSE_DIR", (scratch_ / "pause").c_str());
  Reply reply;
  std::thread save([&] { reply = save_connection_admin(request(home)); });
  while (!fs::exists(scratch_ / "pause" / "paused")) std::this_thread::sleep_for(20ms);
  // The save stands between its backups and its first enable step.
  for (const fs::path& level : {home, scratch_ / "outer"}) {
    EXPECT_FALSE(MoveFileW(level.c_str(), (level.wstring() + L"-moved").c_str())) << level.string();
    EXPECT_FALSE(RemoveDirectoryW(level.c_str()));
  }
  tv::test::write_file(scratch_ / "pause" / "resume", "");
  save.join();
  EXPECT_FALSE(reply.error.has_value());
  EXPECT_TRUE(tv::config::inspect_connection(home).value().has_value());
  // Once the save is over, nothing is held any more.
  EXPECT_TRUE(MoveFileW((scratch_ / "outer").c_str(), (scratch_ / "outer-moved").c_str()));
}

}  // namespace
