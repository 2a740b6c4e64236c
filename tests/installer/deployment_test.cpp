// Deployment of the official package through the PowerShell double: the checks
// repeated before it, the script and its answers, and the confirming lookup.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "package_answers.hpp"
#include "installer/deployment.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "stage_log.hpp"
#include "test_download_endpoints.hpp"
#include "test_installer_identity.hpp"

namespace tv::installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using Stages = std::vector<std::pair<std::string, std::string>>;

// Builds one rule for the PowerShell double: the run whose script contains Add-AppxPackage answers
// with this text and exit code. The two are set separately so that a test can make them contradict
// each other.
json deploy_rule(const std::string& stdout_text, int exit_code) {
  return {{"program", "powershell"}, {"match", "Add-AppxPackage"}, {"stdout", stdout_text}, {"exit_code", exit_code}};
}

class Deployment : public ::testing::Test {
 protected:
  Deployment() {
    // Names under .invalid never resolve, so a request that went out by mistake would fail instead
    // of reaching a real server.
    tv::test::set_codex_mirror_url("https://mirror.invalid/latest/win");
    tv::test::set_installer_elevated(true);
    tv::test::write_file(package_, "package bytes");
    fs::create_directories(install_ / "app");
    tv::test::write_file(install_ / "app" / "Codex.exe", "MZ");
  }
  // The elevation setting lives outside the fixture, so a test that turned it off would otherwise
  // pass that on to the next one.
  ~Deployment() override { tv::test::set_installer_elevated(true); }

  // Sets the answers for the three scripts of a full run: signature facts, deployment,
  // registration lookup. The defaults describe an acceptable package, so a test names only the
  // answer it wants to spoil. Tests call it again to change the answers between cases.
  void answers(const json& deploy, const std::string& lookup_stdout, const std::string& facts = tv::test::package_facts().dump()) {
    double_.set_rules(json::array({tv::test::signature_rule(facts), deploy, tv::test::lookup_rule(lookup_stdout)}));
  }
  std::string registered() const { return ordered_json::array({tv::test::registration_row(install_.path())}).dump(); }
  // Counts only the runs whose script contains Add-AppxPackage, so signature checks and lookups
  // don't add to it.
  std::size_t deploy_calls() const {
    std::size_t count = 0;
    for (auto& call : double_.calls()) count += call["script"].get<std::string>().find("Add-AppxPackage") != std::string::npos;
    return count;
  }

  // Must stay declared before package_, whose path is built from it; members are initialized in
  // declaration order.
  tv::test::ScratchDir folder_{"tv-deployment"};
  tv::test::ScratchDir install_{"tv-deployment-install"};
  fs::path package_ = folder_ / "codex.msix";
  // The 13 is the length of "package bytes", which the constructor writes to package_; change both
  // together.
  download::Component expected_{"codex-desktop", "26.917.6896.0", "windows", "x86_64", "https://m.invalid/latest/win", 13,
                                std::string(64, 'a'), "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"};
  tv::test::ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(Deployment, VerifiedPackageIsDeployedAndItsRegistrationConfirmed) {
  // The spaces and the line end around the marker must not matter.
  answers(deploy_rule("  DEPLOYED\r\n", 0), registered());
  const auto deployed = official_deployment(package_, expected_);
  ASSERT_TRUE(deployed.has_value()) << deployed.error();
  EXPECT_EQ(log_.stages("official_"),
            (Stages{{"official_package_signature", "started"}, {"official_package_signature", "verified"},
                    {"official_package_identity", "started"},  {"official_package_identity", "verified"},
                    {"official_deployment", "started"},        {"official_deployment", "completed"},
                    {"official_registration", "verified"}}));
  const auto calls = double_.calls();
  // One run each for signature, deployment and lookup, in that order, so index 1 below is the
  // deployment.
  ASSERT_EQ(calls.size(), 3u);
  // The path travels in the environment and the script only names the variable, so no character in
  // a path needs quoting inside the script.
  EXPECT_EQ(calls[1]["env"]["TESSARIN_PACKAGE_FILE"], diagnostics::utf16_to_utf8_lossy(package_.wstring()));
  const std::string script = calls[1]["script"];
  for (const char* piece : {"$ProgressPreference='SilentlyContinue'", "Add-AppxPackage -Path $env:TESSARIN_PACKAGE_FILE -ErrorAction Stop",
                            "'0x[0-9a-fA-F]{8}'", "'FAILED:'", "exit 1"})
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
}

TEST_F(Deployment, FailedDeploymentsAreWordedFromTheirOutput) {
  struct Case {
    std::string stdout_text;
    int exit_code;
    std::string text;
    // The code as the log keeps it, a signed 32-bit number: 0x80070005 becomes -2147024891. It is
    // empty when the output holds no code.
    std::optional<std::int32_t> logged_code;
  };
  const std::string other = "Windows 未完成官方应用安装，请检查安装策略、依赖或磁盘空间后重试";
  // Success takes both the marker and exit code 0: "DEPLOYED" with exit code 1 fails, and so does
  // empty output with 0. The marker must also be the whole output, so two of them on separate
  // lines fail.
  const Case cases[] = {
      {"FAILED:0x80073cf3", 1, "Windows 依赖或包冲突检查失败，请检查系统更新与应用依赖后重试（系统错误 0X80073CF3）",
       static_cast<std::int32_t>(0x80073CF3u)},
      {"FAILED:0x80070005", 1, "Windows 安装策略或权限阻止部署，请联系系统管理员（系统错误 0X80070005）",
       static_cast<std::int32_t>(0x80070005u)},
      {"FAILED:", 1, other, std::nullopt},
      {"", 0, other, std::nullopt},
      {"DEPLOYED", 1, other, std::nullopt},
      {"DEPLOYED\nDEPLOYED", 0, other, std::nullopt},
      {"FAILED:0x80001234", 1, other + "（系统错误 0X80001234）", static_cast<std::int32_t>(0x80001234u)},
  };
  for (const Case& c : cases) {
    // The lookup would report a good registration, so each failure here comes from the
    // deployment's answer alone.
    answers(deploy_rule(c.stdout_text, c.exit_code), registered());
    // Leaves the records of earlier cases out, which the count of exactly one failure below relies
    // on.
    log_.mark();
    const auto deployed = official_deployment(package_, expected_);
    ASSERT_FALSE(deployed.has_value()) << c.stdout_text;
    EXPECT_EQ(deployed.error(), c.text);
    std::vector<diagnostics::Event> failures;
    for (auto& record : log_.records())
      if (record.stage == "official_deployment" && record.outcome == "failed") failures.push_back(record);
    ASSERT_EQ(failures.size(), 1u) << c.stdout_text;
    EXPECT_EQ(failures[0].os_error, c.logged_code) << c.stdout_text;
    EXPECT_TRUE(log_.stages("official_registration").empty()) << "no lookup after a failed deployment";
  }
}

TEST_F(Deployment, RunnerFailureIsShownAsUnconfirmed) {
  // The deployment floods its output with 2 MiB (2097152 bytes) and the run itself fails. There is
  // then no answer to classify, and the sentence says the result is unconfirmed instead of giving
  // a cause.
  double_.set_rules(json::array({tv::test::signature_rule(tv::test::package_facts().dump()),
                                 {{"program", "powershell"}, {"match", "Add-AppxPackage"}, {"flood_stdout_bytes", 2 * 1024 * 1024}}}));
  EXPECT_EQ(official_deployment(package_, expected_).error(), "系统安装未能确认完成，请点击重试检查与修复确认官方应用状态");
  EXPECT_EQ(log_.stages("official_deployment").back(), (std::pair<std::string, std::string>{"official_deployment", "failed"}));
}

TEST_F(Deployment, RegistrationAfterTheDeploymentMustPass) {
  answers(deploy_rule("DEPLOYED", 0), "[]");
  EXPECT_EQ(official_deployment(package_, expected_).error(), "系统部署已返回，但官方 Codex 注册未通过检测，请点击重试检查与修复");
  // Read before the second deployment below, which would add its own records.
  EXPECT_EQ(log_.stages("official_registration"), (Stages{{"official_registration", "missing"}}));
  auto foreign = tv::test::registration_row(install_.path());
  // Only the signature kind differs from the accepted row, which is enough to refuse it, and with
  // another sentence than for an empty lookup.
  foreign["signature"] = "Developer";
  answers(deploy_rule("DEPLOYED", 0), ordered_json::array({foreign}).dump());
  EXPECT_EQ(official_deployment(package_, expected_).error(), "已注册的同名程序未通过官方包身份或状态检查，请检查安装来源");
}

TEST_F(Deployment, NothingIsInstalledWithoutElevationOrForAnotherPublishersFile) {
  tv::test::set_installer_elevated(false);
  answers(deploy_rule("DEPLOYED", 0), registered());
  EXPECT_EQ(official_deployment(package_, expected_).error(), "需要先完成管理员授权才能安装官方系统服务（0x80073D28）");
  EXPECT_TRUE(double_.calls().empty()) << "no PowerShell at all";
  // Without this the cases below would stop at the elevation check and never reach the package
  // checks.
  tv::test::set_installer_elevated(true);

  // The file was replaced by another publisher's package after its validation.
  auto replaced = tv::test::package_facts();
  // Publisher and signer agree with each other but not with the publisher in expected_, so the
  // refusal comes from comparing with the manifest's component.
  replaced["publisher"] = "CN=Someone Else";
  replaced["signer"] = "CN=Someone Else";
  answers(deploy_rule("DEPLOYED", 0), registered(), replaced.dump());
  EXPECT_EQ(official_deployment(package_, expected_).error(), "安装包身份、版本或架构与已签名清单不一致");
  answers(deploy_rule("DEPLOYED", 0), registered(), "");
  EXPECT_EQ(official_deployment(package_, expected_).error(), "无法读取官方安装包的验证结果");
  // Covers all three refusals above, although the deployment was set to succeed in each.
  EXPECT_EQ(deploy_calls(), 0u);
}

}  // namespace
}  // namespace tv::installer
