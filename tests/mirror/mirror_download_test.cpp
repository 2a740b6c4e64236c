// The package mirror download against the local HTTPS server: the cache hit, resume
// with Range and If-Range, every answer that starts over or fails, the lock, and
// what each failure leaves for the next run.
#include "mirror/mirror_download.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "download_run.hpp"
#include "hex_text.hpp"
#include "local_server.hpp"
#include "other_process_hold.hpp"
#include "scratch_dir.hpp"
#include "sha256_hex.hpp"
#include "test_download_endpoints.hpp"
#include "unix_link.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::contains;
using tv::test::Events;
using tv::test::LocalServer;
using tv::test::read_file;
using tv::test::write_file;

// Must stay above the offsets the tests use: the cut at 150000, the stall at 100000 and the
// understated total of 20000. Against a smaller package those cases would no longer interrupt or
// overrun anything.
constexpr std::size_t size = 400000;
// The quotes belong to the value. It equals the default tag of leave_partial, so a partial file
// left with that default matches what served() answers.
const std::string etag = "\"v1\"";

// Gives each test its own HTTPS server, a directory with the package to serve and a separate data
// directory for the download. A test arranges files and a server rule, runs download(), then
// compares the result, the events, the recorded requests and the files left behind.
class MirrorDownload : public ::testing::Test {
 protected:
  // content_ is declared last but is already built here, because a constructor body runs after all
  // the members are initialised.
  MirrorDownload() {
    write_file(dir_ / "codex.msix", content_);
    // Every fixture starts a server of its own, so the mirror address has to be set again before
    // the first download.
    tv::test::set_codex_mirror_url(server_.url("/latest/win"));
  }

  // The default rule answers with the whole package, honours Range and sends chunks of 16384
  // bytes. Keys in extra replace the defaults of the same name: served({{"honor_range", false}})
  // keeps the body, the tag and the chunk size but ignores Range.
  json served(json extra = json::object()) const {
    json rule = {{"body_file", tv::test::unix_path_of(dir_ / "codex.msix")}, {"etag", etag}, {"honor_range", true},
                 {"chunk", 16384}};
    rule.update(extra);
    return rule;
  }
  // Replaces the scenario but keeps the requests recorded so far. The resume test depends on this
  // when it reads the headers of both runs after two calls, and a loop over cases has to allow for
  // earlier entries.
  void serve(const json& rule) { server_.set_scenario({{"routes", {{"/latest/win", rule}}}}); }

  tv::test::DownloadRun<fs::path> download() {
    return tv::test::record_download("正在从镜像下载 Codex 离线包", [&](const tv::download::ByteProgress& progress) {
      return tv::mirror::download_from_mirror(data_.path(), progress);
    });
  }

  fs::path installers() const { return data_ / "installers"; }
  fs::path partial() const { return installers() / "codex-mirror.partial"; }
  fs::path resume() const { return installers() / "codex-mirror.resume.json"; }
  // The file name carries the digest of the content, so a test that expects this path also expects
  // the right hash.
  fs::path final_package() const { return installers() / ("codex-" + tv::test::sha256_hex(content_) + ".msix"); }
  // What an interrupted earlier run left: a partial file and its ETag.
  void leave_partial(std::size_t length, const std::string& stored = "\"v1\"") {
    // The directory is missing in a fresh data directory and after the remove_all calls of the
    // tests, so it is made here before the two files are written.
    fs::create_directories(installers());
    write_file(partial(), content_.substr(0, length));
    write_file(resume(), json{{"etag", stored}}.dump());
  }
  // One entry for each recorded request, oldest first, with "-" where the request did not carry
  // the header.
  std::vector<std::string> header(const char* name) const { return tv::test::request_headers(server_, name); }

  tv::test::ScratchDir dir_{"tv-mirror"};
  tv::test::ScratchDir data_{"tv-mirror-data"};
  LocalServer server_;
  const std::string content_ = tv::test::test_content(size, 3);
};

// Three runs on one data directory: the first finds no cache and downloads, the second is answered
// from the completion record and the package, and the third finds a damaged package and downloads
// again.
TEST_F(MirrorDownload, AVerifiedDownloadIsRecordedAndReusedWithoutARequest) {
  serve(served());
  auto run = download();
  ASSERT_TRUE(run.result) << failure(run);
  EXPECT_EQ(*run.result, final_package());
  EXPECT_EQ(read_file(final_package()), content_);
  EXPECT_FALSE(fs::exists(partial()));
  // The resume record outlives a successful download. With the partial file gone it cannot cause a
  // resume, because a stored tag without a partial file leads to a request without Range.
  EXPECT_EQ(read_file(resume()), R"({"etag":"\"v1\""})");
  EXPECT_EQ(read_file(installers() / "codex-mirror.complete.json"),
            R"({"sha256":")" + tv::test::sha256_hex(content_) + R"(","bytes":)" + std::to_string(size) + "}");
  const std::string total = std::to_string(size);
  for (const char* event : {"mirror_cache checking", "mirror_cache miss_or_invalid", "mirror_resume progress 0/0",
                            "mirror_request started", "mirror_request response 200", "mirror_hash started",
                            "mirror_hash completed", "mirror_download completed"})
    EXPECT_TRUE(contains(run.events, event)) << event;
  // The total is unknown until the answer arrives, so the progress events go from 0/0 before the
  // request to 0/400000 after it.
  EXPECT_TRUE(contains(run.events, "mirror_download progress 0/" + total));
  EXPECT_EQ(run.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
  EXPECT_EQ(header("Range"), (std::vector<std::string>{"-"}));

  auto again = download();
  ASSERT_TRUE(again.result) << failure(again);
  // Still the one request of the first run: the second run sent nothing.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(again.events, (Events{"mirror_cache checking", "mirror_cache verified_hit"}));
  // A cache hit reports progress once, already complete, so a caller that shows a bar still sees
  // it reach the end.
  EXPECT_EQ(again.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{size, size}}));

  // The cached package altered: the cache misses and the download repairs it.
  write_file(final_package(), std::string(size, 'z'));
  // The replacement has the same length as the package, so the size check passes and only hashing
  // can tell the two apart.
  auto repaired = download();
  ASSERT_TRUE(repaired.result) << failure(repaired);
  EXPECT_EQ(read_file(final_package()), content_);
  EXPECT_TRUE(contains(repaired.events, "mirror_cache corrupt_repair"));
}

// The first run loses its connection after 150000 bytes and the second fetches the rest, so the
// final file is joined from two answers and has to equal the content byte for byte.
TEST_F(MirrorDownload, AnInterruptedDownloadResumesWithRangeAndIfRange) {
  serve(served({{"cut_after", 150000}}));
  auto cut = download();
  EXPECT_EQ(failure(cut), "下载中断，重试时将尝试继续下载");
  EXPECT_TRUE(contains(cut.events, "mirror_download interrupted"));
  // Everything received before the cut has to be in the file, including the tail: nine chunks of
  // 16384 make 147456 bytes, and the remaining 2544 count as well.
  EXPECT_EQ(read_file(partial()), content_.substr(0, 150000));
  EXPECT_EQ(read_file(resume()), R"({"etag":"\"v1\""})");

  serve(served());
  auto rest = download();
  ASSERT_TRUE(rest.result) << failure(rest);
  EXPECT_EQ(read_file(final_package()), content_);
  // The partial file holds bytes 0 to 149999, so its length is also the offset of the first
  // missing byte. The range is left open at the end.
  EXPECT_EQ(header("Range"), (std::vector<std::string>{"-", "bytes=150000-"}));
  // If-Range carries the stored tag, which makes the server send the whole package instead of a
  // range when its version differs.
  EXPECT_EQ(header("If-Range"), (std::vector<std::string>{"-", etag}));
  // Progress of a resumed download begins at what is already on disk, not at zero.
  EXPECT_EQ(rest.progress.front(), std::make_pair(std::uint64_t{150000}, std::uint64_t{size}));
}

// Each case leaves 5000 good bytes with a matching tag, so the run does ask for a range. The
// answer then forces it to begin again, and the result must not contain the old bytes twice.
TEST_F(MirrorDownload, AnswersThatStartOver) {
  struct Case {
    const char* name;
    json rule;
    const char* event;
  };
  const Case cases[] = {
      // The server ignores Range: the whole package, the partial file truncated.
      {"200 to a range request", served({{"honor_range", false}}), "mirror_request response 200"},
      // If-Range names another version: the server sends everything.
      {"another version", served({{"etag", "\"v2\""}}), "mirror_request response 200"},
      {"416 then the whole package",
       {{"responses", json::array({{{"status", 416}, {"body", ""}}, served()})}},
       "mirror_resume restart_after_416"},
  };
  for (const Case& c : cases) {
    // Without this, the package and completion record of the case before would be a cache hit and
    // no request would be sent.
    fs::remove_all(installers());
    leave_partial(5000);
    serve(c.rule);
    // Requests pile up over the cases, so this count is the index of the first request of the
    // coming run. Looking at the last request would be wrong for the 416 case, which sends two.
    const auto before = server_.requests().size();
    auto run = download();
    ASSERT_TRUE(run.result) << c.name << ": " << failure(run);
    EXPECT_EQ(read_file(final_package()), content_) << c.name;
    EXPECT_EQ(header("Range").at(before), "bytes=5000-") << c.name;
    EXPECT_TRUE(contains(run.events, c.event)) << c.name;
  }
  EXPECT_EQ(header("Range").back(), "-");  // the restart after 416 asks for everything
}

TEST_F(MirrorDownload, NoResumeWithoutAStrongStoredETagOrFromAnOversizedPartial) {
  // The empty text marks the case whose record is written as a JSON null instead of a string.
  const std::pair<const char*, std::string> stored[] = {{"weak", "W/\"v1\""}, {"unquoted", "v1"}, {"null", ""}};
  for (const auto& [name, value] : stored) {
    fs::remove_all(installers());
    leave_partial(5000);
    if (value.empty()) write_file(resume(), R"({"etag":null})");
    else write_file(resume(), json{{"etag", value}}.dump());
    serve(served());
    auto run = download();
    ASSERT_TRUE(run.result) << name << ": " << failure(run);
    // The 5000 bytes on disk are not used: without a strong tag nothing proves that they belong to
    // the version now served.
    EXPECT_EQ(header("Range").back(), "-") << name;
  }
  // A partial file of 2 GiB is never resumed (made sparse: nothing is written).
  fs::remove_all(installers());
  // Also stores a valid strong tag, so the size of the partial file is the only reason left not to
  // resume.
  leave_partial(0);
  // 2147483648 is 2 GiB exactly, so the limit itself already counts as too large to resume from.
  fs::resize_file(partial(), 2147483648ULL);
  serve(served());
  auto run = download();
  ASSERT_TRUE(run.result) << failure(run);
  EXPECT_EQ(header("Range").back(), "-");
  EXPECT_TRUE(contains(run.events, "mirror_resume progress 0/0"));

  // A response without a strong ETag is downloaded, but its record holds null.
  for (const char* weak : {"W/\"w\"", ""}) {
    fs::remove_all(installers());
    serve(served({{"etag", weak}, {"cut_after", 1000}}));
    EXPECT_EQ(failure(download()), "下载中断，重试时将尝试继续下载");
    // With null stored, the next run starts from the first byte although 1000 bytes had arrived,
    // as the "null" case above shows.
    EXPECT_EQ(read_file(resume()), R"({"etag":null})") << weak;
  }
}

// Each case starts from 5000 good bytes and a matching tag and ends in an error. The partial file
// survives all of them unchanged; what differs is whether the stored tag survives too, which
// decides if the next run may resume.
TEST_F(MirrorDownload, AnswersThatFailAndWhatTheyLeave) {
  const std::string total = std::to_string(size);
  struct Case {
    const char* name;
    json rule;
    std::string text;
    bool record_reset;  // the resume record holds {"etag":null} afterwards
  };
  // The version is refused before the position is looked at, and both before the body is used.
  // "206 from elsewhere" begins at 4999, one byte before the end of the partial file, and "over 2
  // GiB" declares 2147483648 plus 1.
  const Case cases[] = {
      {"206 with another ETag",
       {{"status", 206}, {"etag", "\"v2\""}, {"headers", {{"Content-Range", "bytes 5000-9999/" + total}}},
        {"body", "x"}},
       "镜像续传版本已变化，请重试完整下载", true},
      {"206 without ETag",
       {{"status", 206}, {"headers", {{"Content-Range", "bytes 5000-9999/" + total}}}, {"body", "x"}},
       "镜像续传版本已变化，请重试完整下载", true},
      {"206 from elsewhere",
       {{"status", 206}, {"etag", etag}, {"headers", {{"Content-Range", "bytes 4999-9999/" + total}}}, {"body", "x"}},
       "镜像续传位置无效，请重新下载", false},
      {"206 without Content-Range", {{"status", 206}, {"etag", etag}, {"body", "x"}}, "镜像续传位置无效，请重新下载",
       false},
      {"unavailable", {{"status", 503}, {"body", "busy"}}, "镜像暂时无法提供安装包，请稍后重试", false},
      {"no length", served({{"honor_range", false}, {"omit_length", true}}), "镜像未提供安装包大小，请稍后重试",
       false},
      {"empty", {{"body", ""}}, "镜像安装包大小无效", false},
      {"over 2 GiB", {{"declared_length", 2147483649ULL}, {"body", ""}}, "镜像安装包大小无效", false},
      {"restart fails",
       {{"responses", json::array({{{"status", 416}, {"body", ""}}, {{"close_without_response", true}}})}},
       "镜像连接失败，请重试", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(installers());
    leave_partial(5000);
    serve(c.rule);
    auto run = download();
    EXPECT_EQ(failure(run), c.text) << c.name;
    // Neither was the body byte "x" appended nor the file truncated. For the 200 answers this
    // means that the length is checked before the old bytes are given up.
    EXPECT_EQ(read_file(partial()), content_.substr(0, 5000)) << c.name;
    // A reset record makes the next run start from zero. In the other cases the tag stays, so the
    // next run can ask for byte 5000 again.
    EXPECT_EQ(read_file(resume()), c.record_reset ? R"({"etag":null})" : R"({"etag":"\"v1\""})") << c.name;
    EXPECT_FALSE(fs::exists(final_package())) << c.name;
  }
}

// A stored strong ETag but nothing to resume from (an empty or missing partial
// file): the request carries no Range, so a 206 answer, however consistent its
// ETag and Content-Range, is not the package from its first byte.
TEST_F(MirrorDownload, A206AnswerToARequestWithoutRangeIsAChangedVersion) {
  // The range reads "bytes 0-399999/400000", which the Content-Range rule accepts for a start at
  // zero, and the tag matches as well. The refusal can therefore only come from the request having
  // had no Range.
  const json answer = {{"status", 206}, {"etag", etag},
                       {"headers", {{"Content-Range", "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size)}}},
                       {"body_file", tv::test::unix_path_of(dir_ / "codex.msix")}};
  for (const bool partial_exists : {true, false}) {
    SCOPED_TRACE(partial_exists ? "empty partial file" : "no partial file");
    fs::remove_all(installers());
    // Writes the tag and an empty partial file. The second case then deletes that file, so both
    // cases have a strong tag and no bytes to go with it.
    leave_partial(0);
    if (!partial_exists) fs::remove(partial());
    serve(answer);
    EXPECT_EQ(failure(download()), "镜像续传版本已变化，请重试完整下载");
    EXPECT_EQ(header("Range").back(), "-");
    EXPECT_EQ(read_file(resume()), R"({"etag":null})");
    // The refusal neither creates the partial file nor deletes it.
    EXPECT_EQ(fs::exists(partial()), partial_exists);
    if (partial_exists) { EXPECT_EQ(fs::file_size(partial()), 0u); }
    EXPECT_FALSE(fs::exists(final_package()));
  }
}

TEST_F(MirrorDownload, ABodyLongerOrShorterThanItsTotal) {
  // 206 states a total of 20000 but sends more, without a length: the chunk that
  // would pass the total is not written.
  leave_partial(5000);
  // Bytes 5000 to 19999 are 15000 bytes, but the body file holds 400000. In steps of 4096, three
  // would bring the file to 17288 and a fourth to 21384, past the stated total.
  serve({{"status", 206}, {"etag", etag}, {"headers", {{"Content-Range", "bytes 5000-19999/20000"}}},
         {"body_file", tv::test::unix_path_of(dir_ / "codex.msix")}, {"omit_length", true}, {"chunk", 4096}});
  auto longer = download();
  EXPECT_EQ(failure(longer), "镜像返回的安装包超出声明大小");
  EXPECT_TRUE(contains(longer.events, "mirror_size exceeded"));
  // An upper bound and not an exact size, because how much was written before the refusal depends
  // on how the data arrives.
  EXPECT_LE(fs::file_size(partial()), 20000u);
  EXPECT_EQ(read_file(partial()).substr(0, 5000), content_.substr(0, 5000));

  // The partial file now holds bytes from the wrong offset, so the second half needs a fresh one.
  fs::remove_all(installers());
  leave_partial(5000);
  // The range promises everything up to byte 399999, but only 1000 bytes follow. With no length
  // declared the body ends normally, so the shortage shows only by comparison with the total.
  serve({{"status", 206}, {"etag", etag}, {"headers", {{"Content-Range", "bytes 5000-" + std::to_string(size - 1) +
                                                                              "/" + std::to_string(size)}}},
         {"body_hex", tv::test::hex_of(content_.substr(5000, 1000))}, {"omit_length", true}});
  auto shorter = download();
  EXPECT_EQ(failure(shorter), "安装包未下载完整，可重试继续下载");
  EXPECT_TRUE(contains(shorter.events, "mirror_size incomplete"));
  // The 5000 old and 1000 new bytes are kept, and a retry can go on from byte 6000.
  EXPECT_EQ(read_file(partial()), content_.substr(0, 6000));
}

TEST_F(MirrorDownload, AnIdenticalFinalFileMakesTheNewPartialRedundant) {
  fs::create_directories(installers());
  write_file(final_package(), content_);  // present, but no completion record
  serve(served());
  auto run = download();
  ASSERT_TRUE(run.result) << failure(run);
  // The package is downloaded again for lack of a record, but an equal file already has the final
  // name, so the new copy is removed.
  EXPECT_FALSE(fs::exists(partial()));
  // An existing file with the right content is not reported as a repair, unlike the altered
  // package in the first test.
  EXPECT_FALSE(contains(run.events, "mirror_cache corrupt_repair"));
  EXPECT_EQ(read_file(final_package()), content_);
}

// Covers both holders of the lock: another process, then a second download in this one. In both
// cases the refused run has to return at once with its own text.
TEST_F(MirrorDownload, TheLockIsTriedOnceAndNeverWaitedFor) {
  fs::create_directories(installers());
  serve(served());
  {
    tv::test::OtherProcessHold hold(L"lock", installers() / "codex-mirror.lock");
    auto run = download();
    EXPECT_EQ(failure(run), "官方安装包正在下载，请稍后重试");
    EXPECT_TRUE(contains(run.events, "mirror_lock failed Uncategorized")) << ::testing::PrintToString(run.events);
    // The lock is taken before any traffic, so a refused run sends no request.
    EXPECT_TRUE(server_.requests().empty());
  }
  // A download that stalls mid-body holds the lock until it ends.
  serve(served({{"stall_after", 100000}, {"stall_until", "go"}}));
  // Needs a thread of its own, because this download does not return until the server is released
  // below.
  auto first = std::async(std::launch::async, [&] { return download(); });
  // Once the server has stalled in the body, the first download is certain to hold the lock.
  // Without this wait the second one could win the race.
  ASSERT_TRUE(server_.wait_stalled("go"));
  // The release comes only after this call. If the second download waited for the lock, the two
  // would wait for each other and the test would hang.
  EXPECT_EQ(failure(download()), "官方安装包正在下载，请稍后重试");
  server_.release("go");
  auto done = first.get();
  ASSERT_TRUE(done.result) << failure(done);
  EXPECT_EQ(read_file(final_package()), content_);
}

TEST_F(MirrorDownload, ProgressIsReportedAtMostEvery200Milliseconds) {
  // 400000 bytes in chunks of 8192 are 49 chunks, and 25 ms between them stretch the body to about
  // 1.2 seconds. Reporting every chunk would give about 49 calls.
  serve(served({{"chunk", 8192}, {"chunk_delay_ms", 25}}));
  const auto start = std::chrono::steady_clock::now();
  auto run = download();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.result) << failure(run);
  // A run of 1.2 seconds allows 1.2 / 0.2 = 6 reports, plus 2 for the first and the last. The
  // bound follows the measured time, so a slow machine does not break it.
  EXPECT_LE(run.progress.size(), static_cast<std::size_t>(seconds / 0.2) + 2) << seconds;
  EXPECT_EQ(run.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
}

// A redirect may not leave HTTPS. The second half shows that redirects as such are followed, so
// the failure in the first half is due to the plain address.
TEST_F(MirrorDownload, ARedirectToPlainHttpIsAConnectionFailure) {
  LocalServer plain(LocalServer::Mode::http);
  // The plain server would serve the whole package on any path, so a download that followed the
  // redirect would succeed and be noticed.
  plain.set_scenario({{"default", served()}});
  server_.set_scenario({{"routes",
                         {{"/latest/win", {{"status", 302}, {"headers", {{"Location", plain.url("/latest/win")}}}}}}}});
  auto run = download();
  EXPECT_EQ(failure(run), "镜像连接失败，请检查网络后重试");
  EXPECT_TRUE(contains(run.events, "mirror_request failed"));
  // The redirect is refused before the plain server is asked for anything.
  EXPECT_TRUE(plain.requests().empty());

  server_.set_scenario({{"routes",
                         {{"/latest/win", {{"status", 302}, {"headers", {{"Location", "/cdn/codex.msix"}}}}},
                          {"/cdn/codex.msix", served()}}}});
  auto followed = download();
  ASSERT_TRUE(followed.result) << failure(followed);
}

}  // namespace
