/*
 * Runs the model list request against local servers and checks its result or error text, the
 * events it logs and the requests that reach each server. call() runs the request in an operation
 * scope, then picks that operation's records out of the shared log and turns each into one line of
 * text to compare. serve() gives both endpoints a rule and points the relay's addresses at them,
 * so a test that wants other addresses has to set them afterwards. SetUp puts ample time limits in
 * place, which single tests then shorten or replace with the program's own.
 */
#include "models/list_models.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "local_server.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"
#include "test_relay_settings.hpp"

namespace {

using namespace std::chrono_literals;
using tv::test::LocalServer;
using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;
using nlohmann::json;

// Has a form the key check accepts and is distinctive enough to search for: the log test looks for
// this exact text.
const std::string key = "sk-relay-SECRET-7f3a";
const std::string text_route = "线路选项无效";
const std::string text_key = "API Key 格式无效，请检查后重新填写";
const std::string text_network = "获取模型列表失败，请检查网络后重试";
const std::string text_unavailable = "模型服务暂时不可用，请稍后重试";
const std::string text_oversized = "模型列表过大，请联系服务管理员";
const std::string text_broken = "模型列表读取中断，请重试";
const std::string text_malformed = "模型列表格式无效，请重试";
// The ids are out of order on purpose, so a result of "A", "b" shows that the list was sorted.
const json two_models = {{"body", R"({"data":[{"id":"b"},{"id":"A"}]})"}};

// The data directory of this test process; its log is read back by operation id.
const std::filesystem::path& data_directory() {
  static tv::test::ScratchDir directory("tv-models-data");
  // Runs once, as part of a static initialiser, and depends on directory being declared before it.
  static const bool initialised = (tv::diagnostics::init_log_context(directory.path()), true);
  (void)initialised;
  return directory.path();
}

// The whole log; empty while nothing has been logged.
std::string log_text() {
  const auto path = data_directory() / "logs" / "operations.jsonl";
  return std::filesystem::exists(path) ? tv::test::read_file(path) : std::string();
}

// What one request did as seen from outside: its return value, its logged events in order and its
// duration.
struct Call {
  std::expected<tv::models::ModelList, std::string> result;
  Events events;  // "stage outcome [status] [completed/total] [error_kind]" of this call's operation
  double seconds = 0;
};

Call call(const std::string& api_key, const std::string& route) {
  // The log has to be set up before the scope opens, or the first events would have nowhere known
  // to go.
  data_directory();
  std::string operation_id;
  const auto start = Clock::now();
  auto result = tv::diagnostics::with_operation_scope("companion_list_models", [&] {
    // The scope exists only while this function runs, so its id is copied out here for use after
    // the request has ended.
    operation_id = tv::diagnostics::current_operation_scope()->operation_id;
    return tv::models::list_models(api_key, route);
  });
  // The time is taken before the log is read, so reading a long log does not count towards the
  // limits that tests check.
  Call out{std::move(result), {}, std::chrono::duration<double>(Clock::now() - start).count()};
  std::istringstream lines(log_text());
  for (std::string line; std::getline(lines, line);) {
    const json record = json::parse(line);
    // The log holds the records of every earlier call in this process, so the id is what separates
    // this call's events from theirs.
    if (record["operation_id"] != operation_id) continue;
    EXPECT_EQ(record["operation"], "companion_list_models");
    // Optional parts are added in a fixed order, which the expected texts rely on: "models_primary
    // response 200", "models_count progress 2/2" or "models_parse failed validation".
    std::string event = record["stage"].get<std::string>() + " " + record["outcome"].get<std::string>();
    if (record.contains("http_status")) event += " " + std::to_string(record["http_status"].get<int>());
    if (record.contains("completed"))
      event += " " + std::to_string(record["completed"].get<std::uint64_t>()) + "/" +
               std::to_string(record["total"].get<std::uint64_t>());
    if (record.contains("error_kind")) event += " " + record["error_kind"].get<std::string>();
    out.events.push_back(event);
  }
  return out;
}

// The placeholder equals none of the expected texts, so an unexpected success fails the comparison
// and is readable in the message.
std::string failure(const Call& c) { return c.result ? "<succeeded>" : c.result.error(); }

const Events parsed_two = {"models_parse started", "models_parse completed", "models_count progress 2/2"};

Events concat(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nothing listens on the port, so connecting is refused at once and no time limit has to run out.
std::string refused_url() { return "https://localhost:" + std::to_string(tv::test::closed_port()) + "/v1"; }

// Holds a server for each of the two endpoints. Checking that one of them recorded no request is
// how the tests prove which route was taken.
class ListModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Limits outlive a test, so they are set again here. Otherwise a test that shortens them would
    // affect the next one.
    tv::test::set_model_list_limits(tv::test::ample_model_list_limits);
  }
  // The relay's two endpoints on local servers; a scenario per endpoint.
  void serve(const json& primary_rule, const json& secondary_rule) {
    primary.set_scenario({{"routes", {{"/v1/models", primary_rule}}}});
    secondary.set_scenario({{"routes", {{"/v1/models", secondary_rule}}}});
    // Overwrites both addresses each time, so a call to set_relay_base_urls for special addresses
    // has to come after serve().
    tv::test::set_relay_base_urls(primary.url("/v1"), secondary.url("/v1"));
  }
  LocalServer primary;
  LocalServer secondary;
};

TEST_F(ListModels, RouteThenKeyAreCheckedBeforeAnythingIsLoggedOrSent) {
  serve(two_models, two_models);
  struct Case {
    std::string api_key, route, text;
  };
  // Where route and key are both wrong, the text for the route is expected, which fixes the order
  // of the checks. Route names are case-sensitive ("Auto" and "PRIMARY" fail), and blanks or line
  // ends around a key are refused, not trimmed.
  for (const Case& c : {Case{key, "Auto", text_route}, Case{key, "", text_route}, Case{"", "", text_route},
                        Case{" bad key", "PRIMARY", text_route}, Case{"", "auto", text_key},
                        Case{key + "\n", "primary", text_key}, Case{" " + key, "backup", text_key}}) {
    const Call result = call(c.api_key, c.route);
    EXPECT_EQ(failure(result), c.text) << c.route;
    // Not even a start event is logged, because the input is checked before the first endpoint is
    // tried.
    EXPECT_EQ(result.events, Events{}) << c.route;
  }
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_TRUE(secondary.requests().empty());
}

TEST_F(ListModels, PrimaryAnswersWithTheListAndItsBaseUrl) {
  serve(two_models, two_models);
  const Call result = call(key, "primary");
  ASSERT_TRUE(result.result) << failure(result);
  EXPECT_EQ(result.result->models, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(result.result->base_url, primary.url("/v1"));
  // The base address is part of the result for the program's own use but is left out of the
  // serialised text.
  EXPECT_EQ(tv::models::serialize_model_list(*result.result), R"({"models":["A","b"]})");
  EXPECT_EQ(result.events,
            concat({"models_primary request_started", "models_primary response 200"}, parsed_two));

  const auto requests = primary.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/v1/models");
  EXPECT_EQ(requests[0]["body"], "");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + key);
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0]["headers"].items()) names.push_back(name);
  // The JSON object yields its names in sorted order, so this does not depend on the order of
  // sending. The full list is compared, so an extra header such as User-Agent would fail the test.
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Connection", "Host"}));
  EXPECT_TRUE(secondary.requests().empty());
}

// With a route named, the other endpoint is left alone even though it would answer just as well.
TEST_F(ListModels, BackupRouteAsksOnlyTheSecondary) {
  serve(two_models, two_models);
  const Call result = call(key, "backup");
  ASSERT_TRUE(result.result) << failure(result);
  EXPECT_EQ(result.result->base_url, secondary.url("/v1"));
  EXPECT_EQ(result.events, concat({"models_backup request_started", "models_backup response 200"}, parsed_two));
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_EQ(secondary.requests().size(), 1u);
}

TEST_F(ListModels, AutoFallsBackWhenNoConnectionToThePrimaryStood) {
  LocalServer untrusted(LocalServer::Mode::https_untrusted);
  LocalServer silent(LocalServer::Mode::silent);
  // The secondary over plain HTTP: its connection stands at once however busy the
  // machine, so only the primary's failure decides the branch. A primary whose TLS
  // handshake outlasts the connect limit falls back just the same.
  LocalServer plain(LocalServer::Mode::http);
  plain.set_scenario({{"routes", {{"/v1/models", two_models}}}});
  // The first value limits connecting and the last the whole call. 8 seconds have to stay well
  // under 20, so that the silent primary fails while connecting and leaves time for the secondary.
  tv::test::set_model_list_limits({8s, std::nullopt, 20s});
  const Events fallback = concat({"models_primary request_started", "models_primary connection_failed_fallback",
                                  "models_backup request_started", "models_backup response 200"},
                                 parsed_two);
  // Four ways for no connection to stand: a closed port, a name that cannot resolve because
  // .invalid is reserved, a certificate that is not trusted, and a server that does not complete
  // the handshake.
  for (const std::string& primary_url : {refused_url(), std::string("https://relay-primary.invalid/v1"),
                                         untrusted.url("/v1"), silent.url("/v1")}) {
    tv::test::set_relay_base_urls(primary_url, plain.url("/v1"));
    const Call result = call(key, "auto");
    ASSERT_TRUE(result.result) << primary_url << ": " << failure(result);
    EXPECT_EQ(result.result->base_url, plain.url("/v1")) << primary_url;
    EXPECT_EQ(result.events, fallback) << primary_url;
  }
  // One request for each of the four primaries, so the secondary is asked once per call.
  EXPECT_EQ(plain.requests().size(), 4u);
  // The handshake fails before any request is sent, so the key does not reach a server whose
  // certificate is not trusted.
  EXPECT_TRUE(untrusted.requests().empty());
}

// Once a connection has stood, the outcome is final, whether the primary sent an error, a redirect
// or nothing at all. The route is "auto" and the secondary would give a good list, so a wrong
// fallback would show as a success.
TEST_F(ListModels, NoFallbackOnceThePrimaryAnswered) {
  struct Case {
    const char* name;
    json rule;
    std::string text;
    Events events;
  };
  const std::vector<Case> cases = {
      {"status 500", {{"status", 500}, {"body", "{}"}}, text_unavailable,
       {"models_primary request_started", "models_primary response 500"}},
      {"redirect", {{"status", 302}, {"headers", {{"Location", "/v1/models"}}}}, text_unavailable,
       {"models_primary request_started", "models_primary response 302"}},
      {"closed without answer", {{"close_without_response", true}}, text_network,
       {"models_primary request_started", "models_primary request_failed"}},
  };
  for (const Case& c : cases) {
    serve(c.rule, two_models);
    const Call result = call(key, "auto");
    EXPECT_EQ(failure(result), c.text) << c.name;
    EXPECT_EQ(result.events, c.events) << c.name;
    EXPECT_TRUE(secondary.requests().empty()) << c.name;
  }
  EXPECT_EQ(primary.requests().size(), cases.size());  // each asked once, redirect not followed
}

TEST_F(ListModels, ATimeOutAfterConnectingEndsTheCallWithoutFallback) {
  // A primary over plain HTTP, so that its connection stands at once however busy
  // the machine, long before the total limit ends the call.
  LocalServer plain(LocalServer::Mode::http);
  plain.set_scenario({{"routes", {{"/v1/models", {{"delay_ms", 120000}, {"body", "{}"}}}}}});
  serve(two_models, two_models);
  // Has to follow serve(), which has just pointed the primary address at the HTTPS server.
  tv::test::set_relay_base_urls(plain.url("/v1"), secondary.url("/v1"));
  // The connect limit of 20 seconds is longer than the total of 10, so only the total limit can
  // end this call.
  tv::test::set_model_list_limits({20s, std::nullopt, 10s});
  const Call result = call(key, "auto");
  EXPECT_EQ(failure(result), text_network);
  EXPECT_EQ(result.events, (Events{"models_primary request_started", "models_primary timeout"}));
  EXPECT_GT(result.seconds, 9.9);
  // The upper bound is generous for a busy machine but far below the server's delay of 120
  // seconds, so a call that simply waited for the answer would fail.
  EXPECT_LT(result.seconds, 40.0);
  EXPECT_EQ(plain.requests().size(), 1u);
  EXPECT_TRUE(secondary.requests().empty());
}

TEST_F(ListModels, AnUnreachableLastEndpointEndsTheCall) {
  serve(two_models, two_models);
  LocalServer silent(LocalServer::Mode::silent);
  // The silent server has to fail by the connect limit of 2 seconds, well before the total of 20.
  tv::test::set_model_list_limits({2s, std::nullopt, 20s});
  struct Case {
    std::string primary_url, secondary_url, route;
    Events events;
  };
  // All four give the user the same text, and only the log tells them apart: a refused connection
  // is request_failed, a silent server is timeout. In the second case the working server is the
  // secondary, and it must not be asked because the route names the primary.
  const std::vector<Case> cases = {
      {primary.url("/v1"), refused_url(), "backup", {"models_backup request_started", "models_backup request_failed"}},
      {refused_url(), primary.url("/v1"), "primary", {"models_primary request_started", "models_primary request_failed"}},
      {refused_url(), refused_url(), "auto",
       {"models_primary request_started", "models_primary connection_failed_fallback", "models_backup request_started",
        "models_backup request_failed"}},
      {refused_url(), silent.url("/v1"), "auto",
       {"models_primary request_started", "models_primary connection_failed_fallback", "models_backup request_started",
        "models_backup timeout"}},
  };
  for (const Case& c : cases) {
    tv::test::set_relay_base_urls(c.primary_url, c.secondary_url);
    const Call result = call(key, c.route);
    EXPECT_EQ(failure(result), text_network) << c.route;
    EXPECT_EQ(result.events, c.events) << c.route;
  }
  EXPECT_TRUE(primary.requests().empty());
}

TEST_F(ListModels, StatusesAndTheirTexts) {
  // Each answer carries a valid list, so the status alone decides. Even 201 fails: of the statuses
  // used here, only 200 leads to the body being read.
  const std::vector<std::pair<int, std::string>> cases = {
      {401, "API Key 无效，请检查后重新填写"}, {403, "当前账户或密钥没有访问权限"}, {429, "请求过于频繁，请稍后重试"},
      {201, text_unavailable}, {204, text_unavailable}, {404, text_unavailable}, {503, text_unavailable}};
  for (const auto& [status, text] : cases) {
    serve({{"status", status}, {"body", R"({"data":[{"id":"a"}]})"}}, two_models);
    const Call result = call(key, "primary");
    EXPECT_EQ(failure(result), text) << status;
    EXPECT_EQ(result.events, (Events{"models_primary request_started", "models_primary response " + std::to_string(status)}));
  }
}

// A body file the server reads: exactly `size` bytes of {"data":[{"id":"a"}]} padded with blanks.
std::string padded_list(const tv::test::ScratchDir& dir, std::size_t size) {
  // Left without its closing brace, so that the padding can go inside the object and the text
  // stays valid JSON.
  std::string body = R"({"data":[{"id":"a"}])";
  // The start is 20 characters long. For 2097152 bytes that gives 2097131 blanks and one brace,
  // and 20 + 2097131 + 1 is the size asked for.
  body += std::string(size - body.size() - 1, ' ') + "}";
  tv::test::write_file(dir / "body.json", body);
  // Cuts off the drive letter and its colon. What is left is a path the server can open only if
  // the drive stands for the Unix root, which is why the callers create their directories below
  // /tmp.
  std::string unix_path = (dir / "body.json").string().substr(2);
  for (char& c : unix_path)
    if (c == '\\') c = '/';
  return unix_path;
}

TEST_F(ListModels, BodyLimitOf2MiB) {
  tv::test::ScratchDir files(tv::test::from_unix("/tmp"), "tv-models-body");
  // 2 * 1024 * 1024 = 2097152 bytes is the largest body that is still accepted; the next one is a
  // single byte longer.
  const std::string exact = padded_list(files, 2'097'152);
  serve({{"body_file", exact}}, two_models);
  const Call fits = call(key, "primary");
  ASSERT_TRUE(fits.result) << failure(fits);
  EXPECT_EQ(fits.result->models, (std::vector<std::string>{"a"}));
  EXPECT_EQ(fits.events, concat({"models_primary request_started", "models_primary response 200"},
                                {"models_parse started", "models_parse completed", "models_count progress 1/1"}));

  tv::test::ScratchDir more(tv::test::from_unix("/tmp"), "tv-models-body");
  const std::string one_more = padded_list(more, 2'097'153);
  const Events oversized = {"models_primary request_started", "models_primary response 200", "models_body oversized"};
  // Declared: refused before reading. The server holds the whole body back until the
  // call has returned: a call that waited for it would end by its time limit.
  serve({{"body_file", one_more}, {"stall_after", 0}, {"stall_until", "declared"}}, two_models);
  const Call declared = call(key, "primary");
  // Lets the server finish the answer it is holding back, which the call has already refused by
  // its declared length.
  primary.release("declared");
  EXPECT_EQ(failure(declared), text_oversized);
  EXPECT_EQ(declared.events, oversized);
  // Not declared: refused while reading.
  serve({{"body_file", one_more}, {"omit_length", true}}, two_models);
  // Without a declared length the bytes have to be counted while reading. The text and the events
  // are the same as for the declared one.
  const Call undeclared = call(key, "primary");
  EXPECT_EQ(failure(undeclared), text_oversized);
  EXPECT_EQ(undeclared.events, oversized);
}

TEST_F(ListModels, ABrokenBodyIsAReadFailure) {
  // Over plain HTTP, so that the head is in well before the total limit however busy
  // the machine: the limit ends the body, never the wait for the head.
  LocalServer plain(LocalServer::Mode::http);
  tv::test::set_relay_base_urls(plain.url("/v1"), secondary.url("/v1"));
  // As the total limit is the shorter of the two, it is what ends the stalled body below.
  tv::test::set_model_list_limits({20s, std::nullopt, 10s});
  const Events broken = {"models_primary request_started", "models_primary response 200", "models_body failed"};
  const std::string list = R"({"data":[{"id":"a"},{"id":"b"}]})";
  // The connection closes after 10 bytes of the list, so the status is already known and the
  // failure belongs to the body.
  plain.set_scenario({{"routes", {{"/v1/models", {{"body", list}, {"cut_after", 10}}}}}});
  const Call cut = call(key, "primary");
  EXPECT_EQ(failure(cut), text_broken);
  EXPECT_EQ(cut.events, broken);
  // The total limit runs until the whole body has been read.
  plain.set_scenario({{"routes", {{"/v1/models", {{"body", list}, {"stall_after", 10}, {"stall_ms", 120000}}}}}});
  const Call stalled = call(key, "primary");
  // Running out of time in the body gives the text for a broken read, not the network text that a
  // limit before the answer gives.
  EXPECT_EQ(failure(stalled), text_broken);
  EXPECT_EQ(stalled.events, broken);
  EXPECT_GT(stalled.seconds, 9.9);
  EXPECT_LT(stalled.seconds, 40.0);
}

TEST_F(ListModels, AMalformedListIsLoggedAsAParseFailure) {
  // A value that is not an object, a data field that is not an array, and text that is not JSON
  // all end in the same message.
  for (const char* body : {"[]", R"({"data":{}})", "not json"}) {
    serve({{"body", body}}, two_models);
    // The route is "auto", so the events also show that a malformed list does not lead to a
    // fallback.
    const Call result = call(key, "auto");
    EXPECT_EQ(failure(result), text_malformed) << body;
    EXPECT_EQ(result.events, (Events{"models_primary request_started", "models_primary response 200",
                                     "models_parse started", "models_parse failed validation"}))
        << body;
  }
  // An empty list is well formed but of no use to the user, so it has a text of its own instead of
  // the malformed one.
  serve({{"body", R"({"data":[]})"}}, two_models);
  EXPECT_EQ(failure(call(key, "primary")), "这个 API Key 暂无可用模型，请检查密钥权限或联系服务管理员");
}

TEST_F(ListModels, KeyAddressHeadersAndBodyNeverReachTheLogOrAText) {
  const std::string marker = "model-from-the-body-9c1e";
  // Plants the key in a response header and in an error body, and a marker in a model id, so a log
  // or text that quoted any part of an answer would give itself away.
  serve({{"status", 200}, {"headers", {{"X-Echo", key}}}, {"body", R"({"data":[{"id":")" + marker + R"("}]})"}},
        {{"status", 401}, {"body", key}});
  // Overrides the primary address that serve() has just set, so this call falls back and gets the
  // 401 whose body is the key.
  tv::test::set_relay_base_urls(refused_url(), secondary.url("/v1"));
  const Call fallback_then_401 = call(key, "auto");
  tv::test::set_relay_base_urls(primary.url("/v1"), secondary.url("/v1"));
  const Call listed = call(key, "primary");
  ASSERT_TRUE(listed.result);
  // The key stands unquoted where a JSON value belongs, so parsing fails on the key itself. An
  // error message that quoted the offending text would contain it.
  serve({{"body", "{\"data\": " + key + "}"}}, two_models);
  const Call malformed = call(key, "primary");
  for (const Call* c : {&fallback_then_401, &malformed}) {
    ASSERT_FALSE(c->result);
    EXPECT_EQ(c->result.error().find(key), std::string::npos);
    EXPECT_EQ(c->result.error().find("localhost"), std::string::npos);
  }
  // This is the log of the whole process so far, so it also covers calls made by earlier tests.
  const std::string log = log_text();
  ASSERT_FALSE(log.empty());
  for (const std::string& secret : {key, std::string("Bearer"), std::string("Authorization"), std::string("localhost"),
                                    std::string("/v1"), std::string("/models"), std::string("X-Echo"), marker})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The program's own limits, shown once each.
TEST_F(ListModels, ProgramConnectLimitIsFiveSeconds) {
  // Undoes the ample limits of SetUp, which would otherwise be measured in place of the program's
  // own.
  tv::test::reset_model_list_limits();
  LocalServer silent(LocalServer::Mode::silent);
  tv::test::set_relay_base_urls(primary.url("/v1"), silent.url("/v1"));
  const Call result = call(key, "backup");
  EXPECT_EQ(failure(result), text_network);
  EXPECT_EQ(result.events, (Events{"models_backup request_started", "models_backup timeout"}));
  EXPECT_GT(result.seconds, 4.9);
  // The upper bound is below the total limit of 15 seconds, so a call ended by that limit instead
  // of the connect limit would fail here.
  EXPECT_LT(result.seconds, 14.0);
}

TEST_F(ListModels, ProgramTotalLimitIsFifteenSeconds) {
  tv::test::reset_model_list_limits();
  // Plain HTTP: the connection must stand within the 5 s connect limit even on a
  // loaded machine, where a TLS handshake with the test server can take seconds.
  LocalServer plain(LocalServer::Mode::http);
  // The head and the first 5 bytes arrive at once and the rest is held back for 60 seconds, so the
  // limit runs out while the body is being read.
  plain.set_scenario({{"default", {{"body", R"({"data":[{"id":"a"}]})"}, {"stall_after", 5}, {"stall_ms", 60000}}}});
  tv::test::set_relay_base_urls(plain.url("/v1"), secondary.url("/v1"));
  const Call result = call(key, "primary");
  EXPECT_EQ(failure(result), text_broken) << testing::PrintToString(result.events);
  EXPECT_EQ(result.events, (Events{"models_primary request_started", "models_primary response 200", "models_body failed"}));
  EXPECT_GT(result.seconds, 14.9);
  // 30 seconds leave room for a slow machine and are still half the stall, so the end of the stall
  // cannot be mistaken for the limit.
  EXPECT_LT(result.seconds, 30.0);
}

}  // namespace
