// The component download against the local HTTPS server: fresh, reused, resumed
// and restarted downloads, every refusal of the server's answer, the lock, and
// what each failure leaves in the cache.
#include "runtime/component_download.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "download_run.hpp"
#include "local_server.hpp"
#include "other_process_hold.hpp"
#include "scratch_dir.hpp"
#include "sha256_hex.hpp"
#include "unix_link.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::contains;
using tv::test::Events;
using tv::test::LocalServer;
using tv::test::read_file;
using tv::test::write_file;

// Each test gives the local HTTPS server a rule for /rg.zip or another path, runs the download,
// and checks the result, the reported events, the Range headers the server saw and the files left
// under downloads(). The fixture writes the served file and describes it in component_ before the
// test body runs. The cached file, its .partial and its .lock share one name, so a test can plant
// a partial file first and look at the same place afterwards. The 300000 bytes are both the pinned
// size and the length of the good content.
constexpr std::size_t size = 300000;

class ComponentDownload : public ::testing::Test {
 protected:
  // The body relies on the members already being built in their declared order. On destruction the
  // order is reversed, so server_ goes before dir_, which holds the files it serves.
  ComponentDownload() {
    write_file(dir_ / "served.zip", content_);
    component_ = {"rg", "15.2.0", "windows", "x86_64", server_.url("/rg.zip"), size, tv::test::sha256_hex(content_), {}};
    // The manifest may write its digest in upper case; the cache name keeps it so.
    for (char& c : component_.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }

  // A rule serving the component's file from disk.
  json served(json extra = json::object()) const {
    json rule = {{"body_file", tv::test::unix_path_of(dir_ / "served.zip")}, {"chunk", 16384}};
    // Keys in extra replace the defaults: served({{"chunk", 8192}}) sends pieces of 8192 bytes
    // instead of 16384.
    rule.update(extra);
    return rule;
  }
  // The server's request log is kept when a new rule is set, so checks can count requests over
  // several downloads.
  void serve(const json& rule) { server_.set_scenario({{"routes", {{"/rg.zip", rule}}}}); }

  // component_ is read when the download runs, so a test may change its url between two calls.
  tv::test::DownloadRun<fs::path> download() {
    return tv::test::record_download("正在准备搜索工具", [&](const tv::download::ByteProgress& progress) {
      return tv::runtime::download_component(component_, downloads(), "rg", progress);
    });
  }

  fs::path downloads() const { return dir_ / "downloads"; }
  // The digest is part of the name in upper case, exactly as component_ holds it; a lower-case
  // digest here would name another file.
  std::string name() const { return "rg-15.2.0-" + component_.sha256; }
  fs::path cache() const { return downloads() / name(); }
  fs::path partial() const { return downloads() / (name() + ".partial"); }
  void write_partial(const std::string& bytes) {
    fs::create_directories(downloads());
    write_file(partial(), bytes);
  }
  // One item for each request in order, with "-" for a request that carried no Range header.
  std::vector<std::string> ranges() const { return tv::test::request_headers(server_, "Range"); }

  tv::test::ScratchDir dir_{"tv-component"};
  LocalServer server_;
  const std::string content_ = tv::test::test_content(size);
  tv::download::Component component_;
};

TEST_F(ComponentDownload, AFreshDownloadIsVerifiedCachedAndThenReusedWithoutTheNetwork) {
  serve(served());
  auto run = download();
  ASSERT_TRUE(run.result) << failure(run);
  EXPECT_EQ(*run.result, cache());
  EXPECT_EQ(read_file(cache()), content_);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_TRUE(fs::exists(downloads() / (name() + ".lock")));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-"}));
  EXPECT_TRUE(contains(run.events, "component_cache checking"));
  // A fresh download reports a resume as well, from byte 0.
  EXPECT_TRUE(contains(run.events, "component_resume progress 0/" + std::to_string(size)));
  EXPECT_TRUE(contains(run.events, "component_response response 200"));
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{size}));
  EXPECT_EQ(run.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));

  auto again = download();
  ASSERT_TRUE(again.result) << failure(again);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The whole list is compared, so a resume or response event in a cached run would fail here. The
  // progress jumps straight to 300000/300000.
  EXPECT_EQ(again.events, (Events{"component_cache checking", "component_cache reused",
                                  "tool_rg progress " + std::to_string(size) + "/" + std::to_string(size)}));
  EXPECT_EQ(again.progress.size(), 1u);
}

TEST_F(ComponentDownload, APartialFileIsResumedOrRestartedAsTheServerAnswers) {
  struct Case {
    const char* name;
    json rule;
  };
  const Case cases[] = {
      {"honours Range", served({{"honor_range", true}})},
      {"ignores Range", served()},
  };
  for (const Case& c : cases) {
    // Without this, the second case would find the file cached by the first and send no request.
    fs::remove_all(downloads());
    write_partial(content_.substr(0, 1000));
    serve(c.rule);
    // The log spans both cases, so the old count is the index of this run's first request.
    const auto before = server_.requests().size();
    auto run = download();
    ASSERT_TRUE(run.result) << c.name << ": " << failure(run);
    EXPECT_EQ(read_file(cache()), content_) << c.name;
    EXPECT_EQ(ranges().at(before), "bytes=1000-") << c.name;
    EXPECT_TRUE(contains(run.events, "component_resume progress 1000/" + std::to_string(size))) << c.name;
    // The first report shows where writing began: at 1000 when the range is honoured, at 0 when
    // the whole file is sent again. The resume event names 1000 in both cases.
    EXPECT_EQ(run.progress.front().first, c.rule.contains("honor_range") ? 1000u : 0u) << c.name;
  }
}

TEST_F(ComponentDownload, AnAnswerThatBreaksARuleFailsAndKeepsThePartialFile) {
  const std::string prefix = content_.substr(0, 1000);
  const std::string total = std::to_string(size);
  struct Case {
    const char* name;
    json rule;
    std::string text;
  };
  // The partial file holds bytes 0 to 999, so a good 206 starts at 1000 and names a total of
  // 300000. The first three rows break the start, the total and the presence of Content-Range. The
  // last row sends the whole file but declares 299999 bytes, which has to be noticed before a
  // restart empties the partial file.
  const Case cases[] = {
      {"206 from elsewhere",
       {{"status", 206}, {"headers", {{"Content-Range", "bytes 999-" + std::to_string(size - 1) + "/" + total}}},
        {"body", "x"}},
       "下载服务器返回的续传位置无效"},
      {"206 of another total",
       {{"status", 206}, {"headers", {{"Content-Range", "bytes 1000-1999/2000"}}}, {"body", "x"}},
       "下载服务器返回的续传位置无效"},
      {"206 without range", {{"status", 206}, {"body", "x"}}, "下载服务器返回的续传位置无效"},
      {"unavailable", {{"status", 503}, {"body", "busy"}}, "下载服务器暂时不可用，进度已保留"},
      {"length one short", served({{"declared_length", size - 1}}), "下载服务器返回的文件大小无效"},
  };
  for (const Case& c : cases) {
    write_partial(prefix);
    serve(c.rule);
    auto run = download();
    EXPECT_EQ(failure(run), c.text) << c.name;
    // The bodies "x" and "busy" must not be appended to the 1000 bytes.
    EXPECT_EQ(read_file(partial()), prefix) << c.name;
    EXPECT_FALSE(fs::exists(cache())) << c.name;
  }
}

TEST_F(ComponentDownload, MoreBytesThanPinnedStopBeforeThePieceIsWritten) {
  write_file(dir_ / "longer.zip", content_ + "0123456789");
  // The body is 300010 bytes long and its length is not declared, so the excess shows only while
  // the bytes arrive.
  serve({{"body_file", tv::test::unix_path_of(dir_ / "longer.zip")}, {"omit_length", true}, {"chunk", 65536}});
  auto run = download();
  EXPECT_EQ(failure(run), "下载大小超出已签名清单，已停止");
  // How the body is split on arrival is not fixed, so any length up to 300000 is accepted as long
  // as the bytes are a prefix of the good content.
  EXPECT_LE(fs::file_size(partial()), size);
  EXPECT_EQ(read_file(partial()), content_.substr(0, fs::file_size(partial())));
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(ComponentDownload, AnInterruptedBodyIsResumedByTheNextTry) {
  serve(served({{"honor_range", true}, {"etag", "\"e\""}, {"cut_after", 120000}}));
  auto cut = download();
  EXPECT_EQ(failure(cut), "下载中断，可以继续下载");
  // The next request starts from this length, so the test stops here if it differs.
  ASSERT_EQ(fs::file_size(partial()), 120000u);

  // A body that ends early without an error: the size check tells.
  serve(served({{"honor_range", true}, {"omit_length", true}, {"cut_after", 50000}}));
  auto short_body = download();
  EXPECT_EQ(failure(short_body), "下载文件不完整");
  // The cut counts from the resumed position: 120000 + 50000 = 170000.
  ASSERT_EQ(fs::file_size(partial()), 170000u);

  serve(served({{"honor_range", true}}));
  auto rest = download();
  ASSERT_TRUE(rest.result) << failure(rest);
  EXPECT_EQ(read_file(cache()), content_);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=120000-", "bytes=170000-"}));
}

TEST_F(ComponentDownload, AFullLengthPartialFileIsPromotedOnlyWhenItVerifies) {
  serve(served());
  // With all 300000 bytes present there is nothing left to ask for; the digest alone decides
  // whether the file becomes the cached one.
  write_partial(content_);
  auto promoted = download();
  ASSERT_TRUE(promoted.result) << failure(promoted);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(read_file(cache()), content_);
  EXPECT_EQ(promoted.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{size, size}}));

  // A cached file would be reused before the planted partial files were looked at.
  fs::remove(cache());
  // The first has the right length and the wrong digest, the second is 5 bytes too long. Neither
  // can be resumed, so both are dropped.
  for (const std::string& wrong : {std::string(size, 'x'), content_ + "extra"}) {
    write_partial(wrong);
    const auto before = server_.requests().size();
    auto run = download();
    ASSERT_TRUE(run.result) << failure(run);
    EXPECT_EQ(read_file(cache()), content_);
    EXPECT_EQ(ranges().at(before), "-");  // downloaded again from zero
    fs::remove(cache());
  }
}

TEST_F(ComponentDownload, AWholeDownloadWithTheWrongDigestIsDeletedAtOnce) {
  // The wrong content has the pinned length, so the size checks pass and the digest has to catch
  // it.
  write_file(dir_ / "wrong.zip", tv::test::test_content(size, 99));
  serve({{"body_file", tv::test::unix_path_of(dir_ / "wrong.zip")}, {"honor_range", true}});
  auto run = download();
  EXPECT_EQ(failure(run), "下载文件校验失败，请重新下载");
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(cache()));

  serve(served({{"honor_range", true}}));
  auto next = download();
  ASSERT_TRUE(next.result) << failure(next);
  // The second "-" shows that no partial file was left to resume, although the server honours
  // ranges.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "-"}));
}

TEST_F(ComponentDownload, RedirectsAreFollowedOnlyToSecureAddresses) {
  LocalServer plain(LocalServer::Mode::http);
  // The plain server would deliver the good file, so a failure can only come from refusing the
  // redirect.
  plain.set_scenario({{"default", served()}});
  json routes = {{"/rg.zip", {{"status", 302}, {"headers", {{"Location", "/files/rg.zip"}}}}},
                 {"/files/rg.zip", served()},
                 {"/to-http", {{"status", 301}, {"headers", {{"Location", plain.url("/rg.zip")}}}}}};
  // /hop0 to /hop10 each redirect to the next, so starting at /hop0 takes eleven redirects to
  // reach the file at /hop11. One redirect is followed, eleven are refused.
  for (int i = 0; i < 11; ++i)
    routes["/hop" + std::to_string(i)] = {{"status", 307}, {"headers", {{"Location", "/hop" + std::to_string(i + 1)}}}};
  routes["/hop11"] = served();
  server_.set_scenario({{"routes", routes}});

  auto followed = download();
  ASSERT_TRUE(followed.result) << failure(followed);
  EXPECT_EQ(read_file(cache()), content_);

  for (const char* path : {"/to-http", "/hop0"}) {
    // Clears the file of the successful download; in the second round nothing is there, which is
    // no error.
    fs::remove(cache());
    component_.url = server_.url(path);
    auto refused = download();
    EXPECT_EQ(failure(refused), "下载连接失败，进度已保留") << path;
    EXPECT_TRUE(contains(refused.events, "component_request failed")) << path;
    EXPECT_FALSE(fs::exists(cache())) << path;
  }
  // The insecure target is refused before any request reaches it.
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(ComponentDownload, NoConnectionKeepsTheProgress) {
  component_.url = "https://localhost:" + std::to_string(tv::test::closed_port()) + "/rg.zip";
  write_partial("abc");
  auto run = download();
  EXPECT_EQ(failure(run), "下载连接失败，进度已保留");
  EXPECT_TRUE(contains(run.events, "component_request failed"));
  EXPECT_EQ(read_file(partial()), "abc");
}

TEST_F(ComponentDownload, AHeldEntryLockRefusesAtOnceAndTouchesNoFile) {
  // The first download stalls in the middle of the body, holding the entry's lock.
  serve(served({{"stall_after", 100000}, {"stall_until", "go"}}));
  // Both downloads read component_ on their own threads, so it must not change until first.get()
  // returns.
  auto first = std::async(std::launch::async, [&] { return download(); });
  ASSERT_TRUE(server_.wait_stalled("go"));
  // The bytes before the stall reach the partial file before anything is asked.
  ASSERT_TRUE(tv::test::wait_until([&] {
    // The file may not exist yet. With an error code the call then returns the largest value
    // instead of throwing, and the wait goes on.
    std::error_code error;
    return fs::file_size(partial(), error) == 100000;
  }));
  const auto partial_now = fs::file_size(partial());
  auto second = download();
  EXPECT_EQ(failure(second), "该组件正在下载，请稍后重试");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(fs::file_size(partial()), partial_now);
  // The release has to come before get(), which waits until the first download has ended.
  server_.release("go");
  auto done = first.get();
  ASSERT_TRUE(done.result) << failure(done);
  EXPECT_EQ(read_file(cache()), content_);
}

TEST_F(ComponentDownload, AnEntryLockedByAnotherProcessRefusesAtOnce) {
  serve(served());
  // The lock file lies in this directory, so it must exist before the other process can hold the
  // lock.
  fs::create_directories(downloads());
  tv::test::OtherProcessHold hold(L"lock", downloads() / (name() + ".lock"));
  auto run = download();
  EXPECT_EQ(failure(run), "该组件正在下载，请稍后重试");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(ComponentDownload, ProgressIsReportedAtMostEvery200Milliseconds) {
  // About 40 pieces 25 ms apart: one report per piece would be far more than allowed.
  serve(served({{"chunk", 8192}, {"chunk_delay_ms", 25}}));
  const auto start = std::chrono::steady_clock::now();
  auto run = download();
  // The clock starts before the download, so the measured time is never shorter than the download
  // itself.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.result) << failure(run);
  // The first report at the start, one per whole 200 ms at most, and the last byte.
  EXPECT_LE(run.progress.size(), static_cast<std::size_t>(seconds / 0.2) + 2) << seconds;
  EXPECT_EQ(run.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
}

TEST_F(ComponentDownload, TargetsThatAreNotPlainFilesAreRefused) {
  serve(served());
  // Puts a directory where the cached file belongs; the refusal has to come before any request is
  // sent.
  fs::create_directories(cache());
  auto run = download();
  EXPECT_EQ(failure(run), "下载路径不是普通文件，已停止写入");
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
