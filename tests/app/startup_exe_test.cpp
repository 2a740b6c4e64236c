// The program itself under Wine (its test build: the box is recorded, not shown):
// the start-up records in order, the exit codes, a second instance refused while
// the first keeps running, and the worker role. The program uses the real data
// directory of the test prefix (LocalAppData), so these tests run one at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "diagnostics/event.hpp"
#include "diagnostics/paths.hpp"
#include "log_records.hpp"
#include "program_under_test.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tv::test;
using testing::ElementsAre;

const std::string second_instance_text = "已有 Tessarin Velowyn 正在运行。请先关闭现有助手（旧版请从托盘退出），再打开此版本。";
const std::string newer_data_text = "此数据目录已由更新版本助手使用。请关闭此旧版本并打开最新版本助手，避免旧版本回写配置。";

class ProgramRun : public testing::Test {
 protected:
  void SetUp() override {
    data_ = tv::diagnostics::data_directory().value();
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
    ASSERT_FALSE(std::filesystem::exists(data_));
    SetEnvironmentVariableW(L"TV_TEST_MESSAGE_BOX_FILE", boxes_.c_str());
  }
  // Nothing is left for later runs of the program in this prefix.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }

  // "stage outcome" of one process's records, in order.
  std::vector<std::string> records_of(DWORD process_id) const {
    std::vector<std::string> lines;
    for (const auto& record : tv::test::read_log(data_ / "logs" / "operations.jsonl")) {
      if (record.process_id != process_id) continue;
      std::string entry = record.stage + " " + record.outcome;
      if (record.exit_code) entry += " exit " + std::to_string(*record.exit_code);
      lines.push_back(entry);
    }
    return lines;
  }
  // The worker role with arguments that name no parent: it must end with exit code 1,
  // silent, without a box; its records. The application has run before its worker:
  // the worker logs into the directory the application made (it never makes one).
  std::vector<std::string> failed_worker_records() {
    EXPECT_TRUE(tv::diagnostics::resolve_managed_directory(data_, L"logs").has_value());
    ProgramUnderTest worker(L"--installation-worker \\\\.\\pipe\\Tessarin-install-0 0 1234 S-1-5-21-1");
    EXPECT_EQ(worker.wait_exit(), 1u);
    EXPECT_EQ(worker.standard_output(), "");
    EXPECT_EQ(worker.standard_error(), "");
    EXPECT_TRUE(boxes().empty());
    return records_of(worker.id());
  }
  std::vector<nlohmann::json> boxes() const {
    std::vector<nlohmann::json> shown;
    if (!std::filesystem::exists(boxes_)) return shown;
    std::istringstream text(read_file(boxes_));
    for (std::string line; std::getline(text, line);) shown.push_back(nlohmann::json::parse(line));
    return shown;
  }
  void close(ProgramUnderTest& program, const ProgramUnderTest::Page& page) {
    EXPECT_EQ(post_to_ipc(page, "/window/close-requested?key=" + page.key, "").status, 204);
    EXPECT_EQ(program.wait_exit(), 0u);
  }

  std::filesystem::path data_;
  ScratchDir scratch_{"tv-program"};
  std::filesystem::path boxes_ = scratch_ / "boxes.jsonl";
};

const std::vector<std::string> successful_start = {
    "process_start application",       "application_run started",    "application_startup started",
    "version_coordination started",     "version_coordination completed", "webview_preparation started",
    "webview_preparation system_runtime", "window_initialization started", "window_initialization completed",
    "application_startup completed"};

TEST_F(ProgramRun, StartsInOrderServesThePageAndExitsWithZeroWhenClosed) {
  ProgramUnderTest program;
  const auto page = program.page();
  ASSERT_TRUE(page.has_value()) << program.first_line().value_or("<no line>");
  EXPECT_EQ(records_of(program.id()), successful_start);

  // The command layer answers through the loopback host.
  // (No authorization was given, so the preparation is refused at once.)
  const auto prepare = post_to_ipc(*page, "/invoke/companion_prepare_environment");
  EXPECT_EQ(prepare.status, 400);
  EXPECT_EQ(prepare.body, R"("安装授权已失效或尚未完成，请重新点击开始安装并授权")");
  EXPECT_EQ(post_to_ipc(*page, "/invoke/companion_release_installation_authorization").body, "null");

  close(program, *page);
  auto expected = successful_start;
  for (const char* line : {"command started", "command failed", "command started", "command completed",
                           "shutdown requested", "shutdown approved", "application_exit completed"})
    expected.emplace_back(line);
  EXPECT_EQ(records_of(program.id()), expected);
  EXPECT_TRUE(boxes().empty());
  // Only the page URL goes to standard output; the key is in no log.
  EXPECT_EQ(program.standard_output(), *program.first_line() + "\n");
  EXPECT_EQ(read_file(data_ / "logs" / "operations.jsonl").find(page->key), std::string::npos);
}

TEST_F(ProgramRun, ASecondInstanceIsRefusedAndTheFirstKeepsRunning) {
  ProgramUnderTest first;
  const auto page = first.page();
  ASSERT_TRUE(page.has_value());

  ProgramUnderTest second;
  EXPECT_EQ(second.wait_exit(), 0u);
  EXPECT_EQ(second.standard_error(), second_instance_text + "\n");
  EXPECT_EQ(second.standard_output(), "");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], nlohmann::json({{"caption", "Tessarin Velowyn"}, {"style", 16}, {"text", second_instance_text}}));
  EXPECT_THAT(records_of(second.id()),
              ElementsAre("process_start application", "application_run started", "application_startup started",
                          "version_coordination started", "version_coordination failed", "application_run completed"));

  // The first instance is unaffected.
  EXPECT_FALSE(first.wait_exit(0ms).has_value());
  EXPECT_EQ(post_to_ipc(*page, "/invoke/companion_import_installer").body,
            R"("安装授权已失效或尚未完成，请重新点击开始安装并授权")");
  close(first, *page);
}

TEST_F(ProgramRun, DataOfANewerVersionStopsStartUpWithItsText) {
  std::filesystem::create_directories(data_);
  write_file(data_ / "compatibility.json",
             R"({"metadata_schema":1,"shared_state_schema":1,"last_running_version":"0.2.0"})");
  ProgramUnderTest program;
  EXPECT_EQ(program.wait_exit(), 0u);
  EXPECT_EQ(program.standard_error(), newer_data_text + "\n");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0]["text"], newer_data_text);
  EXPECT_THAT(records_of(program.id()),
              ElementsAre("process_start application", "application_run started", "application_startup started",
                          "version_coordination started", "version_coordination failed", "application_run completed"));
}

TEST_F(ProgramRun, TheWorkerRoleEndsWithExitCodeOneHavingDoneNothing) {
  EXPECT_THAT(failed_worker_records(), ElementsAre("process_start installation_worker", "installation_worker failed",
                                                   "installation_worker failed exit 1"));
  // No application start-up: no lock was taken and no record written.
  EXPECT_FALSE(std::filesystem::exists(data_ / "compatibility.json"));
}

// SetDefaultDllDirectories refused (the test build asks for a search of no flags,
// which Windows refuses with ERROR_INVALID_PARAMETER): neither role goes on.
class LibrarySearchRefused : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    SetEnvironmentVariableW(L"TV_TEST_LIBRARY_SEARCH_REFUSED", L"1");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TV_TEST_LIBRARY_SEARCH_REFUSED", nullptr);
    ProgramRun::TearDown();
  }
  const std::string text_ = "无法将程序库的加载限定在系统目录；系统错误 87 / 0x00000057。助手已停止启动，请安装 Windows 更新后重试";
};

TEST_F(LibrarySearchRefused, TheApplicationShowsTheRefusalAndStartsNothing) {
  ProgramUnderTest program;
  // A guard, not the behaviour: far beyond the refusal's moment even on a busy
  // machine, and well inside the test runner's limit, so that a program that goes
  // on fails here, and is ended with its owner, rather than outliving the test.
  constexpr auto guard = 120s;
  const auto exit_code = program.wait_exit(guard);
  ASSERT_TRUE(exit_code.has_value()) << "the program still ran " << guard.count()
                                     << " s after its library search was refused";
  EXPECT_EQ(*exit_code, 0u);
  EXPECT_EQ(program.standard_output(), "");
  EXPECT_EQ(program.standard_error(), text_ + "\n");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], nlohmann::json({{"caption", "Tessarin Velowyn"}, {"style", 16}, {"text", text_}}));
  EXPECT_THAT(records_of(program.id()), ElementsAre("process_start application", "library_search failed"));
  const auto failure = tv::test::read_log(data_ / "logs" / "operations.jsonl").back();
  EXPECT_EQ(failure.os_error, 87);
  // No start-up: no lock taken, no version record written.
  EXPECT_FALSE(std::filesystem::exists(data_ / "compatibility.json"));
}

TEST_F(LibrarySearchRefused, TheWorkerEndsWithItsRefusalCodeBeforeReadingItsArguments) {
  EXPECT_THAT(failed_worker_records(), ElementsAre("process_start installation_worker", "library_search failed",
                                                   "installation_worker failed exit 1"));
}

TEST_F(ProgramRun, AFirstArgumentThatDiffersInAnyByteGivesTheApplication) {
  for (const wchar_t* argument : {L"--Installation-Worker", L"--installation-worker=1", L"-installation-worker"}) {
    ProgramUnderTest program(argument);
    const auto page = program.page();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(records_of(program.id()), successful_start);
    close(program, *page);
  }
}

}  // namespace
