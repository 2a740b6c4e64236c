// Package verification under Wine: staging a chosen file into `installers`, the
// signature script's answers through the PowerShell double, the identity rules
// and the whole validation with the file's size and digest.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "package_answers.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "sha256_hex.hpp"
#include "stage_log.hpp"
#include "test_download_endpoints.hpp"
#include "windows_app/offline_package.hpp"

namespace tv::windows_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Stages = std::vector<std::pair<std::string, std::string>>;

// Covers the two halves of package verification: official_offline_copy stages a picked file under
// `installers`, and official_offline_validation checks a package's signature, identity, size and
// digest. The copy tests keep data and picked files in separate folders and use this helper to see
// what was left behind; its error_code makes a missing folder count as empty. The validation tests
// first set the PowerShell double's answer, then compare the component or error text and the
// stages in the log. The last test calls official_package_identity directly with facts and an
// expected component.
std::vector<fs::path> staged_files(const fs::path& data) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data / "installers", error)) files.push_back(entry.path());
  return files;
}

class OfflineCopy : public ::testing::Test {
 protected:
  tv::test::ScratchDir data_{"tv-offline-data"};
  tv::test::ScratchDir picked_{"tv-offline-picked"};
  tv::test::StageLog log_;
};

TEST_F(OfflineCopy, ChosenPackageIsStagedWholeUnderARandomName) {
  const std::string bytes(200000, 'p');
  tv::test::write_file(picked_ / "Codex.MSIX", bytes);
  const auto staged = official_offline_copy(data_.path(), picked_ / "Codex.MSIX");
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_EQ(staged->parent_path(), data_ / "installers");
  const std::wstring name = staged->filename().wstring();
  // "offline-" has 8 characters, the random part 6 and ".msix" 5, which makes 19. The extension is
  // in lower case although the picked file ends in ".MSIX".
  ASSERT_EQ(name.size(), 19u);
  EXPECT_TRUE(name.starts_with(L"offline-") && name.ends_with(L".msix")) << staged->string();
  // iswalnum may accept letters outside ASCII, so the range is tested as well.
  for (wchar_t c : name.substr(8, 6)) EXPECT_TRUE(iswalnum(c) && c < 128) << staged->string();
  EXPECT_EQ(tv::test::read_file(*staged), bytes);
  EXPECT_EQ(log_.stages("official_offline_copy"),
            (Stages{{"official_offline_copy", "started"}, {"official_offline_copy", "completed"}}));
  const auto second = official_offline_copy(data_.path(), picked_ / "Codex.MSIX");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *staged) << "each import gets a file of its own";
}

TEST_F(OfflineCopy, ChoicesThatAreRefusedLeaveNothingBehind) {
  tv::test::write_file(picked_ / "Codex.appx", "x");
  tv::test::write_file(picked_ / "Codex", "x");
  tv::test::write_file(picked_ / "empty.msix", "");
  fs::create_directories(picked_ / "folder.msix");
  {
    // Larger than 2 GiB, without writing the bytes.
    HANDLE file = CreateFileW((picked_ / "huge.msix").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    LARGE_INTEGER size{};
    // 2 GiB is 2'147'483'648 bytes, so this size is one byte over.
    size.QuadPart = 2'147'483'649LL;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    // Must come before the copy is tried. The handle was opened with share mode 0, and while it is
    // open the file would be refused as unreadable, not for its size.
    CloseHandle(file);
  }
  struct Case {
    const char* name;
    std::string text;
  };
  // The first two files exist and have content, so only their names can refuse them. A missing
  // file has its own text, while an empty file, a folder and an oversized file share one.
  const Case cases[] = {
      {"Codex.appx", "请选择 msix 格式的官方离线安装包"},
      {"Codex", "请选择 msix 格式的官方离线安装包"},
      {"missing.msix", "无法读取所选安装包"},
      {"empty.msix", "所选安装包大小或类型无效"},
      {"folder.msix", "所选安装包大小或类型无效"},
      {"huge.msix", "所选安装包大小或类型无效"},
  };
  for (const Case& c : cases) {
    const auto staged = official_offline_copy(data_.path(), picked_ / c.name);
    ASSERT_FALSE(staged.has_value()) << c.name;
    EXPECT_EQ(staged.error(), c.text) << c.name;
  }
  EXPECT_TRUE(staged_files(data_.path()).empty());
}

TEST_F(OfflineCopy, FileStillBeingWrittenIsRefusedNotCopiedHalf) {
  tv::test::write_file(picked_ / "Codex.msix", std::string(4096, 'a'));
  // The writer shares reading and writing, so a reader that also admits writers would get in. The
  // refusal therefore depends on the copy opening its source without sharing write access.
  HANDLE writer = CreateFileW((picked_ / "Codex.msix").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const auto staged = official_offline_copy(data_.path(), picked_ / "Codex.msix");
  // Closed before the checks, because a failing ASSERT returns at once and would leave the file
  // open while the scratch folder is being removed.
  CloseHandle(writer);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(), "无法读取所选安装包");
  EXPECT_TRUE(staged_files(data_.path()).empty());
}

class Validation : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so folder_ has to stay above package_,
  // whose path starts from it. The mirror address is set here because the component reports it as
  // its url.
  Validation() {
    tv::test::set_codex_mirror_url("https://mirror.invalid/latest/win");
    tv::test::write_file(package_, bytes_);
  }
  // Replaces the rules of the double, which lets one test go through many answers.
  void signature_answers(const std::string& stdout_text, int exit_code = 0) {
    double_.set_rules(json::array({tv::test::signature_rule(stdout_text, exit_code)}));
  }
  tv::test::ScratchDir folder_{"tv-validation"};
  fs::path package_ = folder_ / "codex-package.msix";
  std::string bytes_ = std::string(70000, 'z') + "end";
  tv::test::ProgramDouble double_;
  tv::test::StageLog log_;
};

TEST_F(Validation, VerifiedPackageGivesItsComponent) {
  // Above the floor of 26.917.6896.0: 918 beats 917 in the second part, so the small third part no
  // longer counts.
  signature_answers(tv::test::package_facts("26.918.1.7").dump());
  const auto component = official_offline_validation(package_);
  ASSERT_TRUE(component.has_value()) << component.error();
  EXPECT_EQ(component->id, "codex-desktop");
  EXPECT_EQ(component->version, "26.918.1.7");
  EXPECT_EQ(component->platform, "windows");
  // The component says "x86_64" where the package says "x64"; the two vocabularies are mapped, not
  // mixed.
  EXPECT_EQ(component->architecture, "x86_64");
  EXPECT_EQ(component->url, "https://mirror.invalid/latest/win");
  // 70000 characters and "end" make 70003 bytes; size and digest describe the file on disk, not
  // anything the script reported.
  EXPECT_EQ(component->bytes, bytes_.size());
  EXPECT_EQ(component->sha256, tv::test::sha256_hex(bytes_));
  EXPECT_EQ(component->publisher, "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B");
  // The signature is settled before the identity is looked at, and both lie between the started
  // and completed records of the validation.
  EXPECT_EQ(log_.stages("official_"),
            (Stages{{"official_offline_validation", "started"}, {"official_package_signature", "started"},
                    {"official_package_signature", "verified"}, {"official_package_identity", "started"},
                    {"official_package_identity", "verified"}, {"official_offline_validation", "completed"}}));
  const auto calls = double_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The path reaches the script through the environment and not as part of its text, so a file
  // name needs no quoting.
  EXPECT_EQ(calls[0]["env"]["TESSARIN_PACKAGE_FILE"], diagnostics::utf16_to_utf8_lossy(package_.wstring()));
  const std::string script = calls[0]["script"];
  // These settings can only be checked as text here. With DTDs prohibited and both resolvers null,
  // reading the manifest cannot expand entities or fetch outside resources.
  for (const char* piece : {"Get-AuthenticodeSignature -LiteralPath $path", "PACKAGE_SIGNATURE_INVALID", "[Xml.DtdProcessing]::Prohibit",
                            "$settings.XmlResolver = $null", "$document.XmlResolver = $null", "-gt 1048576",
                            "[Environment]::OSVersion.Version -ge [version]$minimum", "$zip.Dispose()"})
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
}

TEST_F(Validation, EachFailingCheckGivesItsText) {
  // The default version equals the floor exactly and so passes, which leaves the changed member as
  // the one reason for a refusal.
  const auto with = [](const char* key, const json& value, const std::string& version = "26.917.6896.0") {
    auto facts = tv::test::package_facts(version);
    facts[key] = value;
    return facts.dump();
  };
  struct Case {
    std::string stdout_text;
    int exit_code;
    std::string text;
    std::string outcome;  // the last record of the stages
  };
  const std::string floor = "这个 Codex 离线包版本过旧，请从镜像下载新版";
  const std::string publisher = "这个离线包不是已验证发布者提供的官方 Codex";
  const std::string mismatch = "安装包身份、版本或架构与已签名清单不一致";
  // Exit code 1 fails even with good facts on the output. After that the publisher is judged, then
  // the version, then the rest. "26.917.6895.999" falls short in its third part and
  // "25.9999.9999.0" in its first; three or five parts get the floor text too. The part "x" gets a
  // different text and adds no record, so the last stage is still the verified signature.
  const Case cases[] = {
      {"", 1, "官方安装包签名或内容校验未通过，请重新下载或联系管理员", "official_package_signature failed"},
      {tv::test::package_facts().dump(), 1, "官方安装包签名或内容校验未通过，请重新下载或联系管理员", "official_package_signature failed"},
      {"", 0, "无法读取官方安装包的验证结果", "official_package_signature parse_failed"},
      {tv::test::package_facts().dump() + "\nDONE", 0, "无法读取官方安装包的验证结果", "official_package_signature parse_failed"},
      {with("publisher", "CN=Someone Else"), 0, publisher, "official_offline_validation publisher_mismatch"},
      {with("signer", "CN=Someone Else"), 0, publisher, "official_offline_validation publisher_mismatch"},
      {tv::test::package_facts("26.917.6895.999").dump(), 0, floor, "official_offline_validation version_rejected"},
      {tv::test::package_facts("25.9999.9999.0").dump(), 0, floor, "official_offline_validation version_rejected"},
      {tv::test::package_facts("26.917.6896").dump(), 0, floor, "official_offline_validation version_rejected"},
      {tv::test::package_facts("26.917.6896.0.1").dump(), 0, floor, "official_offline_validation version_rejected"},
      {tv::test::package_facts("26.917.x.0").dump(), 0, "安装包版本无效", "official_package_signature verified"},
      {with("architecture", "arm64"), 0, mismatch, "official_package_identity mismatch"},
      {with("architecture", "X64"), 0, mismatch, "official_package_identity mismatch"},
      {with("name", "OpenAI.CodexBeta"), 0, mismatch, "official_package_identity mismatch"},
      {with("os_supported", false), 0, "此版本 Codex 需要 Windows 10.0.19041.0 或更高版本", "official_package_identity os_unsupported"},
  };
  for (const Case& c : cases) {
    signature_answers(c.stdout_text, c.exit_code);
    // Limits stages() to what this case logs; otherwise a case that logged nothing would be judged
    // by the last record of the one before.
    log_.mark();
    const auto component = official_offline_validation(package_);
    ASSERT_FALSE(component.has_value()) << c.stdout_text;
    EXPECT_EQ(component.error(), c.text) << c.stdout_text;
    const auto stages = log_.stages("official_");
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back().first + " " + stages.back().second, c.outcome) << c.stdout_text;
  }
}

TEST_F(Validation, SignatureRunnerFailureAndAPathThatCannotBeMadeAbsolute) {
  double_.set_rules(json::array({{{"program", "powershell"}, {"flood_stdout_bytes", 2 * 1024 * 1024}}}));
  EXPECT_EQ(official_package_signature(package_).error(), "系统检查输出异常，已停止");
  EXPECT_EQ(log_.stages("official_package_signature").back(), (std::pair<std::string, std::string>{"official_package_signature", "failed"}));
  // An empty path is refused before PowerShell is started, which is why the count below stays at
  // the one call of the flooded run.
  EXPECT_EQ(official_package_signature(fs::path()).error(), "无法定位离线安装包");
  EXPECT_EQ(double_.calls().size(), 1u);
}

TEST(PackageIdentity, FactsAgainstTheExpectedComponent) {
  tv::test::StageLog log;
  // Both structs are filled by position and consist mainly of strings, so swapping two such fields
  // in a declaration would still compile here and mix up the values.
  download::Component expected{"codex-desktop", "26.917.6896.0", "windows", "x86_64", "https://m.invalid/latest/win", 1,
                               std::string(64, 'a'), "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"};
  PackageFacts facts{"OpenAI.Codex", "26.917.6896.0", "x64", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B",
                     "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B", "10.0.17763.0", true};
  EXPECT_TRUE(official_package_identity(facts, expected).has_value());
  auto arm = expected;
  arm.architecture = "aarch64";
  auto arm_facts = facts;
  arm_facts.architecture = "arm64";
  EXPECT_TRUE(official_package_identity(arm_facts, arm).has_value());

  log.mark();
  auto odd = expected;
  // "x64" is the package's word, not the component's. It has no mapping, so the check stops after
  // its started record, without a mismatch record.
  odd.architecture = "x64";
  EXPECT_EQ(official_package_identity(facts, odd).error(), "不支持的安装包架构");
  EXPECT_EQ(log.stages("official_package_identity"), (Stages{{"official_package_identity", "started"}}));

  const std::string mismatch = "安装包身份、版本或架构与已签名清单不一致";
  auto newer = expected;
  newer.version = "26.917.6896.1";
  auto unpinned = expected;
  // An expected component without a publisher is a mismatch, not leave to skip the comparison.
  unpinned.publisher.reset();
  auto other_publisher = expected;
  other_publisher.publisher = "CN=Other";
  auto other_signer = facts;
  // The signer is compared as well as the publisher: a manifest naming the right publisher is
  // refused when someone else signed it.
  other_signer.signer = "CN=Other";
  EXPECT_EQ(official_package_identity(facts, newer).error(), mismatch);
  EXPECT_EQ(official_package_identity(facts, unpinned).error(), mismatch);
  EXPECT_EQ(official_package_identity(facts, other_publisher).error(), mismatch);
  EXPECT_EQ(official_package_identity(other_signer, expected).error(), mismatch);
}

}  // namespace
}  // namespace tv::windows_app
