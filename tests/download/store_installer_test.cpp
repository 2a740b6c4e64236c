// The Store installer acquisition: the delivered copy first, else the download from
// the one address on the web site (the local HTTPS server in the test build), with
// the pinned digest and the signature check (the PowerShell double).
#include "download/store_installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "download/store_installer_rules.hpp"
#include "download_run.hpp"
#include "local_server.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "sha256_hex.hpp"
#include "test_download_endpoints.hpp"
#include "test_store_installer_pin.hpp"
#include "unix_link.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::contains;
using tv::test::Events;
using tv::test::LocalServer;
using tv::test::read_file;
using tv::test::write_file;

constexpr std::uint64_t limit = 33554432;
const std::string path(tv::download::store_installer_path);
const json verified = json::array({{{"program", "powershell"}, {"stdout", "MICROSOFT_STORE_INSTALLER_VERIFIED"}}});

class StoreInstaller : public ::testing::Test {
 protected:
  StoreInstaller() {
    tv::test::set_maker_site("localhost", server_.port());
    write_file(dir_ / "installer.exe", content_);
    tv::test::set_store_installer_pin(tv::test::sha256_hex(content_));
    powershell_.set_rules(verified);
  }
  ~StoreInstaller() override { tv::test::set_store_installer_pin(std::nullopt); }

  json served(json extra = json::object()) const {
    json rule = {{"body_file", tv::test::unix_path_of(dir_ / "installer.exe")}, {"chunk", 65536}};
    rule.update(extra);
    return rule;
  }
  void serve(const json& rule) { server_.set_scenario({{"routes", {{path, rule}}}}); }

  tv::test::DownloadRun<tv::download::StagedStoreInstaller> acquire(std::optional<fs::path> executable = std::nullopt) {
    if (!executable) executable = program_ / "tessarin-velowyn.exe";
    return tv::test::record_download("正在下载 Microsoft Store 官方安装程序",
                                     [&](const tv::download::ByteProgress& progress) {
                                       return tv::download::acquire_store_installer_from(*executable, data_.path(),
                                                                                         progress);
                                     });
  }

  fs::path staging() const { return data_ / "store-installer"; }
  fs::path staged(const std::string& digest) const {
    return staging() / ("MicrosoftStoreInstaller-" + digest + ".exe");
  }
  std::vector<std::string> staging_names() const {
    std::vector<std::string> names;
    if (fs::exists(staging()))
      for (const auto& entry : fs::directory_iterator(staging())) names.push_back(entry.path().filename().string());
    return names;
  }
  void deliver(const std::string& bytes) {
    fs::create_directories(program_ / "Components" / "Store");
    write_file(program_ / "Components" / "Store" / "MicrosoftStoreInstaller.exe", bytes);
  }

  tv::test::ScratchDir dir_{"tv-store"};
  tv::test::ScratchDir data_{"tv-store-data"};
  tv::test::ScratchDir program_{"tv-store-program"};
  LocalServer server_;
  tv::test::ProgramDouble powershell_;
  const std::string content_ = tv::test::test_content(900000, 5);
};

TEST_F(StoreInstaller, WithoutAPinnedDigestNothingIsReadOrFetched) {
  tv::test::set_store_installer_pin(std::nullopt);
  serve(served());
  deliver(content_);
  auto run = acquire();
  EXPECT_EQ(failure(run), "当前助手版本未记录商店安装程序的文件摘要，无法准备商店安装程序");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(powershell_.calls().empty());
  EXPECT_TRUE(staging_names().empty());
}

TEST_F(StoreInstaller, TheDownloadIsVerifiedStagedUnderItsDigestAndSignatureChecked) {
  serve(served());
  auto run = acquire();
  ASSERT_TRUE(run.result) << failure(run);
  const std::string digest = tv::test::sha256_hex(content_);
  EXPECT_EQ(run.result->sha256, digest);
  EXPECT_EQ(run.result->path, staged(digest));
  EXPECT_EQ(read_file(staged(digest)), content_);
  EXPECT_EQ(staging_names(), (std::vector<std::string>{"MicrosoftStoreInstaller-" + digest + ".exe"}));
  EXPECT_EQ(powershell_.calls().size(), 1u);
  EXPECT_TRUE(contains(run.events, "store_installer_download started"));
  EXPECT_TRUE(contains(run.events, "store_installer_download response 200"));
  EXPECT_EQ(run.events.back(), "store_installer_download completed");
  ASSERT_FALSE(run.progress.empty());
  for (const auto& [done, total] : run.progress) EXPECT_EQ(total, content_.size());
  EXPECT_EQ(run.progress.back().first, content_.size());
  EXPECT_EQ(server_.requests().at(0)["path"], path);

  // Without Content-Length the total reads 0; a second acquisition downloads again.
  serve(served({{"omit_length", true}}));
  auto again = acquire();
  ASSERT_TRUE(again.result) << failure(again);
  EXPECT_EQ(again.progress.back(), std::make_pair(std::uint64_t{content_.size()}, std::uint64_t{0}));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(StoreInstaller, TheSizeLimitHoldsForTheDeclaredAndTheReceivedLength) {
  const std::string exact = tv::test::test_content(limit, 9);
  write_file(dir_ / "exact.exe", exact);
  write_file(dir_ / "over.exe", exact + "+");
  tv::test::set_store_installer_pin(tv::test::sha256_hex(exact));
  serve({{"body_file", tv::test::unix_path_of(dir_ / "exact.exe")}, {"chunk", 1 << 20}});
  auto accepted = acquire();
  ASSERT_TRUE(accepted.result) << failure(accepted);

  serve({{"body_file", tv::test::unix_path_of(dir_ / "over.exe")}, {"chunk", 1 << 20}});
  EXPECT_EQ(failure(acquire()), "微软商店安装程序大小异常");
  serve({{"body_file", tv::test::unix_path_of(dir_ / "over.exe")}, {"chunk", 1 << 20}, {"omit_length", true}});
  EXPECT_EQ(failure(acquire()), "微软商店安装程序超过大小限制");
  EXPECT_EQ(staging_names().size(), 1u);  // only the accepted file; no temporary left
}

TEST_F(StoreInstaller, FailuresOfTheDownloadLeaveNothingStaged) {
  write_file(dir_ / "other.exe", tv::test::test_content(900000, 6));
  struct Case {
    const char* name;
    json rule;
    std::string text;
  };
  const Case cases[] = {
      {"empty", {{"body", ""}}, "商店安装程序未下载完整，请重试"},
      {"not found", {{"status", 404}, {"body", "no"}}, "主站未返回有效的商店安装程序，请稍后重试"},
      {"cut", served({{"cut_after", 100000}}), "商店安装程序下载中断，请重试"},
      {"ended early", served({{"cut_after", 100000}, {"omit_length", true}}), ""},
      {"another file", {{"body_file", tv::test::unix_path_of(dir_ / "other.exe")}},
       "主站商店安装程序与当前助手记录的文件摘要不符，已停止安装"},
  };
  for (const Case& c : cases) {
    serve(c.rule);
    auto run = acquire();
    if (c.text.empty()) {
      // Without a declared length a short body is only found out by its digest.
      EXPECT_EQ(failure(run), "主站商店安装程序与当前助手记录的文件摘要不符，已停止安装") << c.name;
    } else {
      EXPECT_EQ(failure(run), c.text) << c.name;
    }
    EXPECT_TRUE(staging_names().empty()) << c.name;
  }
  EXPECT_TRUE(powershell_.calls().empty());

  tv::test::set_maker_site("localhost", tv::test::closed_port());
  EXPECT_EQ(failure(acquire()), "无法从 Tessarin 主站下载商店安装程序，请检查网络后重试");
}

TEST_F(StoreInstaller, AtMostTwoRedirectsAndOnlyToTheAddressItself) {
  const json to_self = {{"status", 302}, {"headers", {{"Location", path}}}};
  serve({{"responses", json::array({to_self, to_self, served()})}});
  auto two = acquire();
  ASSERT_TRUE(two.result) << failure(two);

  serve({{"responses", json::array({to_self, to_self, to_self, served()})}});
  const auto before = server_.requests().size();
  EXPECT_EQ(failure(acquire()), "主站未返回有效的商店安装程序，请稍后重试");
  EXPECT_EQ(server_.requests().size() - before, 3u);

  server_.set_scenario({{"routes",
                         {{path, {{"status", 302}, {"headers", {{"Location", "/other/installer.exe"}}}}},
                          {"/other/installer.exe", served()}}}});
  EXPECT_EQ(failure(acquire()), "主站未返回有效的商店安装程序，请稍后重试");
  for (const auto& request : server_.requests()) EXPECT_NE(request["path"], "/other/installer.exe");
}

TEST_F(StoreInstaller, AStagedDownloadThatFailsItsSignatureStays) {
  powershell_.set_rules(json::array(
      {{{"program", "powershell"}, {"stderr", "MICROSOFT_STORE_INSTALLER_INVALID 系统错误 0x800B0100"},
        {"exit_code", 1}}}));
  serve(served());
  auto run = acquire();
  EXPECT_EQ(failure(run), "Microsoft Store 安装程序的微软签名或产品身份不符，已停止安装");
  EXPECT_TRUE(fs::exists(staged(tv::test::sha256_hex(content_))));
}

TEST_F(StoreInstaller, TheDeliveredCopyComesFirstAndIsNeverReplacedByTheDownload) {
  serve(served());
  deliver(content_);
  auto run = acquire();
  ASSERT_TRUE(run.result) << failure(run);
  EXPECT_EQ(read_file(run.result->path), content_);
  EXPECT_EQ(run.events.back(), "store_installer_bundle verified_and_staged");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(staging_names().size(), 1u);

  deliver(content_ + "x");
  EXPECT_EQ(failure(acquire()), "内置微软商店安装程序完整性校验失败，请重新下载助手");
  EXPECT_TRUE(server_.requests().empty());

  EXPECT_EQ(failure(acquire(fs::path())), "助手目录无效");
}

}  // namespace
