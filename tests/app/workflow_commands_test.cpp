// "开始安装" and "安装本地离线包" at the command layer: the session test before any
// progress or dialog, every answer of the file dialog (supplied by the test in
// place of the native one): dropped, cancelled, a URL, a file that is refused; and
// an import past its validation, deployed through a stand-in worker's answer.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "command_test_support.hpp"
#include "diagnostics/joined_threads.hpp"
#include "diagnostics/paths.hpp"
#include "installation/authorization_session.hpp"
#include "package_answers.hpp"
#include "program_double.hpp"
#include "session_test_support.hpp"
#include "store_answers.hpp"

namespace tv::test {
namespace {

const std::string session_invalid = "rejected: 安装授权已失效或尚未完成，请重新点击开始安装并授权";

// The file dialog of these tests: records each request and answers it on a thread
// of its own, or drops the completion uncalled when it has no answer.
class ScriptedDialog final : public shell::FileDialogFacility {
 public:
  explicit ScriptedDialog(std::optional<shell::FileDialogAnswer> answer) : answer_(std::move(answer)) {}
  void pick_file(shell::FileDialogRequest request, shell::FileDialogCompletion completion) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    if (!answer_) return;  // the completion is dropped here
    EXPECT_TRUE(answering_.start([completion = std::move(completion), answer = *answer_] { completion(answer); }));
  }
  [[nodiscard]] std::vector<shell::FileDialogRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::optional<shell::FileDialogAnswer> answer_;
  mutable std::mutex mutex_;
  std::vector<shell::FileDialogRequest> requests_;
  // Joined, at the latest, when the dialog is destroyed.
  diagnostics::JoinedThreads answering_;
};

std::vector<std::string> progress_of(const ShellTestHost& host) {
  std::vector<std::string> lines;
  for (const auto& event : host.events()) {
    if (event.event != "companion-progress") continue;
    const auto payload = nlohmann::json::parse(event.payload);
    lines.push_back(payload["phase"].get<std::string>() + " " + payload["message"].get<std::string>());
  }
  return lines;
}

void hold_elevated_session(CommandLayer& layer) {
  *layer.runtime().installation_session.lock() = installation::AuthorizationSession(installation::AlreadyElevated{});
}

TEST(WorkflowCommands, WithoutAUsableSessionNothingStartsAndNoDialogIsShown) {
  auto dialog = std::make_shared<ScriptedDialog>(shell::FileDialogAnswer{shell::DialogCancelled{}});
  CommandLayer layer({"http", "velowyn.localhost", std::nullopt}, dialog);
  for (const char* command : {"companion_prepare_environment", "companion_import_installer"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(outcome_text(layer.host().invoke(command)->wait(60s)), session_invalid);
  }
  EXPECT_TRUE(progress_of(layer.host()).empty());
  EXPECT_TRUE(dialog->requests().empty());
}

TEST(ImportCommand, TheDialogAsksForOneMsixWithoutOwner) {
  auto dialog = std::make_shared<ScriptedDialog>(std::nullopt);
  CommandLayer layer({"http", "velowyn.localhost", std::nullopt}, dialog);
  hold_elevated_session(layer);
  // A facility that drops the completion: the selection never finished.
  EXPECT_EQ(outcome_text(layer.host().invoke("companion_import_installer")->wait(60s)), "rejected: 文件选择未完成");
  ASSERT_EQ(dialog->requests().size(), 1u);
  const auto& request = dialog->requests().front();
  EXPECT_EQ(request.title, "选择官方 Codex 离线包");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Codex 安装包");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"msix"});
  EXPECT_FALSE(request.owner_window);
  EXPECT_TRUE(progress_of(layer.host()).empty());
  EXPECT_TRUE(layer.runtime().installation_session.lock()->has_value());
}

TEST(ImportCommand, CancellingAnswersAFreshSnapshotAndChangesNothing) {
  auto dialog = std::make_shared<ScriptedDialog>(shell::FileDialogAnswer{shell::DialogCancelled{}});
  CommandLayer layer({"http", "velowyn.localhost", std::nullopt}, dialog);
  hold_elevated_session(layer);
  const auto answer = layer.host().invoke("companion_import_installer")->wait(120s);
  ASSERT_TRUE(answer && answer->ok) << outcome_text(answer);
  const auto snapshot = nlohmann::json::parse(answer->json);
  EXPECT_TRUE(snapshot.contains("codex") && snapshot.contains("tools")) << answer->json;
  EXPECT_EQ(lines_of(layer.records(), "offline_package_selection"),
            std::vector<std::string>{"companion_import_installer offline_package_selection cancelled"});
  EXPECT_TRUE(progress_of(layer.host()).empty());
  const auto installers = layer.data_directory() / "installers";
  EXPECT_TRUE(!std::filesystem::exists(installers) || std::filesystem::is_empty(installers));
  EXPECT_TRUE(layer.runtime().installation_session.lock()->has_value());
}

TEST(ImportCommand, AnswersThatNameNoPackageAreRefusedWithTheirTexts) {
  ScratchDir scratch("tv-import-choice");
  write_file(scratch.path() / "Codex.txt", "not a package");
  struct Case {
    const char* name;
    shell::FileDialogAnswer answer;
    std::string outcome;
    std::vector<std::string> progress;
  };
  const std::vector<Case> cases{
      {"a URL of another scheme", shell::DialogUrl{"https://downloads.example/Codex.msix"},
       "rejected: 请选择本机安装包文件", {}},
      {"a file URL that names no local path", shell::DialogUrl{"file:///Codex.msix"}, "rejected: 请选择本机安装包文件", {}},
      {"a file whose extension is not msix", std::filesystem::path(scratch.path() / "Codex.txt"),
       "rejected: 请选择 msix 格式的官方离线安装包", {"verify 正在验证已下载的离线包"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = std::make_shared<ScriptedDialog>(c.answer);
    CommandLayer layer({"http", "velowyn.localhost", std::nullopt}, dialog);
    hold_elevated_session(layer);
    EXPECT_EQ(outcome_text(layer.host().invoke("companion_import_installer")->wait(60s)), c.outcome);
    EXPECT_EQ(progress_of(layer.host()), c.progress);
    EXPECT_EQ(read_file(scratch.path() / "Codex.txt"), "not a package");  // the user's own file is never touched
  }
}

// An import that gets past its validation: the picked package is one the signature
// script vouches for, the session's worker (a stand-in) answers the deployment
// with `reply`, and Windows reports the official app afterwards or not.
class PastValidation {
 public:
  explicit PastValidation(const std::string& reply) : worker_(start_peer("answer", framed(reply), true)) {
    write_file(picked_ / "Codex.msix", std::string(70000, 'm'));
    std::filesystem::create_directories(install_ / "app");
    write_file(install_ / "app" / "Codex.exe", "MZ");
    *layer_.runtime().installation_session.lock() = installation::AuthorizationSession(worker_.session_part());
    earlier_copies_ = staged_copies();
  }
  ~PastValidation() {
    std::error_code ignored;
    for (const auto& copy : new_copies()) std::filesystem::remove(copy, ignored);
  }
  PastValidation(const PastValidation&) = delete;
  PastValidation& operator=(const PastValidation&) = delete;
  void windows_reports_the_app(bool registered) {
    const std::string rows =
        registered ? nlohmann::ordered_json::array({registration_row(install_.path())}).dump() : std::string("[]");
    checks_.set_rules(nlohmann::json::array({signature_rule(package_facts().dump()), lookup_rule(rows)}));
  }
  std::string import() { return outcome_text(layer_.host().invoke("companion_import_installer")->wait(120s)); }
  // The staged copies in `installers` of the program's data directory, and those
  // this import made.
  [[nodiscard]] static std::set<std::filesystem::path> staged_copies() {
    std::set<std::filesystem::path> copies;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(diagnostics::data_directory().value() / "installers", error))
      if (entry.path().filename().wstring().starts_with(L"offline-")) copies.insert(entry.path());
    return copies;
  }
  [[nodiscard]] std::vector<std::filesystem::path> new_copies() const {
    std::vector<std::filesystem::path> made;
    for (const auto& copy : staged_copies())
      if (!earlier_copies_.contains(copy)) made.push_back(copy);
    return made;
  }

  ProgramDouble checks_;
  ScratchDir picked_{"tv-import-picked"};
  ScratchDir install_{"tv-import-installed"};
  std::shared_ptr<ScriptedDialog> dialog_ =
      std::make_shared<ScriptedDialog>(shell::FileDialogAnswer{std::filesystem::path(picked_ / "Codex.msix")});
  CommandLayer layer_{{"http", "velowyn.localhost", std::nullopt}, dialog_};
  Peer worker_;
  std::set<std::filesystem::path> earlier_copies_;
};

const std::vector<std::string> import_progress{"verify 正在验证已下载的离线包", "install 正在安装并核验官方应用"};

// A deployment that succeeded: the staged copy is removed once Windows reports the
// app, and stays in `installers` for a retry while it does not.
TEST(ImportCommand, AfterADeploymentTheCopyStaysUntilWindowsReportsTheApp) {
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "reported" : "still not reported");
    PastValidation run(R"({"error":null,"events":[]})");
    run.windows_reports_the_app(registered);
    const std::string outcome = run.import();
    std::vector<std::string> progress = import_progress;
    if (registered) {
      EXPECT_TRUE(outcome.starts_with("answered: ")) << outcome;
      progress.push_back("verify 安装步骤已结束，正在重新检查环境");
    } else {
      EXPECT_EQ(outcome, "rejected: 官方应用安装后仍未通过检测，请导出诊断记录后重试");
    }
    EXPECT_EQ(progress_of(run.layer_.host()), progress);
    EXPECT_EQ(run.new_copies().size(), registered ? 0u : 1u);
    // The session stays for the page to release.
    EXPECT_TRUE(run.layer_.runtime().installation_session.lock()->has_value());
  }
}

// A failed deployment ends the session (its worker leaves); the next import then
// stops at its session step, before the dialog.
TEST(ImportCommand, AFailedDeploymentEndsTheSessionAndTheNextImportStopsAtItsSessionStep) {
  PastValidation run(R"({"error":"官方应用安装失败（系统错误 0X80073CF3）","events":[]})");
  run.windows_reports_the_app(false);
  EXPECT_EQ(run.import(), "rejected: 官方应用安装失败（系统错误 0X80073CF3）");
  EXPECT_EQ(progress_of(run.layer_.host()), import_progress);
  EXPECT_FALSE(run.layer_.runtime().installation_session.lock()->has_value());
  EXPECT_EQ(run.worker_.exit_code(30000), 7u);
  EXPECT_EQ(run.new_copies().size(), 1u);

  EXPECT_EQ(run.import(), session_invalid);
  EXPECT_EQ(run.dialog_->requests().size(), 1u);
  EXPECT_EQ(progress_of(run.layer_.host()), import_progress);
}

// "连接服务" checks the key, then the environment afresh, before any progress, model
// request or session: here the official app is not installed.
TEST(ConnectCommand, NothingHappensUntilTheKeyIsWellFormedAndTheEnvironmentPrepared) {
  ProgramDouble checks;
  checks.set_rules(nlohmann::json::array({
      {{"program", "powershell"}, {"match", "STORE_INSPECT"}, {"stdout", store_answer(true).dump()}},
      {{"program", "powershell"}, {"match", "Get-AppxPackage -Name OpenAI.Codex"}, {"stdout", "[]"}},
  }));
  CommandLayer layer;
  hold_elevated_session(layer);
  struct Case {
    const char* arguments;
    std::string outcome;
  };
  for (const Case& c : {Case{R"({"apiKey":" sk-connect-key","modelId":"gpt-5","route":"auto"})",
                             "rejected: API Key 格式无效，请检查后重新填写"},
                        Case{R"({"apiKey":"sk-connect-key","modelId":"gpt-5","route":"auto"})",
                             "rejected: 请先完成环境部署"}}) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(outcome_text(layer.host().invoke("companion_connect_manual", c.arguments)->wait(120s)), c.outcome);
  }
  EXPECT_TRUE(progress_of(layer.host()).empty());
  const auto records = layer.records();
  EXPECT_TRUE(lines_of(records, "model_access").empty());
  EXPECT_TRUE(lines_of(records, "configuration_authorization").empty());
  // Refused before the session was taken: it is still in its slot.
  EXPECT_TRUE(layer.runtime().installation_session.lock()->has_value());
  EXPECT_EQ(read_file(layer.log_file()).find("sk-connect-key"), std::string::npos);
}

}  // namespace
}  // namespace tv::test
