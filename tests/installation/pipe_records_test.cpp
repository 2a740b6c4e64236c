// The pipe's records: the compact bodies written, every accepted form read back,
// and the bodies that must be refused.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/event.hpp"
#include "installation/pipe_records.hpp"

namespace {

using namespace tv::installation;

// Checks the JSON bodies of hellos, requests and replies without a pipe. What the serialize
// functions write is compared byte for byte or handed back to the matching read function, and
// hand-written bodies go to the read functions alone, to pin down which forms are accepted. text
// copies a SecretBytes body into a string for both uses. The sample builders return fresh values
// and the tests share no mutable state, so they can run in any order. The last test covers the
// four length bytes of a frame.
std::string text(const SecretBytes& body) { return std::string(body.view()); }

// The values are picked for their escaping: a folder name outside ASCII, and a key holding quotes,
// a backslash and a newline. shell_path stays unset, so a test that needs it sets it on its own
// copy.
ConfigurationRequest sample_configuration() {
  ConfigurationRequest request;
  request.root = std::filesystem::path(u8"C:\\Users\\张三\\.codex");
  request.model = "gpt-5";
  request.base = "https://relay.example/v1";
  request.key = "sk-\"quoted\"\\\n";
  return request;
}

// Only the timestamp depends on index, which is enough to tell events apart when their order in a
// reply is compared.
tv::diagnostics::Event sample_event(int index) {
  tv::diagnostics::Event event;
  event.version = "0.1.10";
  event.process_id = 42;
  event.timestamp_ms = 1700000000000 + index;
  event.operation_id = "op";
  event.operation = "save_connection_admin";
  event.stage = "config_enable";
  event.outcome = "completed";
  event.target = "config.toml";
  event.elapsed_ms = 5;
  return event;
}

TEST(PipeRecords, WritesCompactBodiesWithKeysInOrder) {
  EXPECT_EQ(text(*serialize_hello({"ab", "S-1-5-21-1"})), R"({"nonce":"ab","sid":"S-1-5-21-1"})");
  EXPECT_EQ(text(*serialize_request(DeploymentRequest{"C:\\p\\a.msix", "AB", false})),
            R"({"action":"Deploy","request":{"path":"C:\\p\\a.msix","sha256":"AB","microsoft_store":false}})");
  auto configuration = sample_configuration();
  EXPECT_EQ(text(*serialize_request(configuration)),
            "{\"action\":\"SaveConfiguration\",\"request\":{\"root\":\"C:\\\\Users\\\\\xE5\xBC\xA0\xE4\xB8\x89"
            "\\\\.codex\",\"model\":\"gpt-5\",\"base\":\"https://relay.example/v1\",\"key\":\"sk-\\\"quoted\\\"\\\\\\n\","
            "\"shell_path\":null}}");
  // A successful reply still carries `error`, as null.
  EXPECT_EQ(text(*serialize_reply({})), R"({"error":null,"events":[]})");
  const Reply failed{"失败", {sample_event(1)}};
  const auto body = text(*serialize_reply(failed));
  // Events sit in the reply exactly as serialize_event writes them, so the expected body is built
  // from that function.
  EXPECT_EQ(body, "{\"error\":\"失败\",\"events\":[" + *tv::diagnostics::serialize_event(sample_event(1)) + "]}");
}

TEST(PipeRecords, EveryWrittenRecordReadsBackAsItself) {
  const Hello hello{std::string(64, 'a'), "S-1-5-21-1-2-3-1001"};
  // The result is compared as a whole: a refused body holds no value, so it can never equal hello.
  EXPECT_EQ(read_hello(text(*serialize_hello(hello))), hello);
  for (const Request& request : {Request(DeploymentRequest{"C:\\p\\a.exe", std::string(64, 'F'), true}),
                                 Request(sample_configuration())}) {
    EXPECT_EQ(read_request(text(*serialize_request(request))), request);
  }
  auto with_path = sample_configuration();
  with_path.shell_path = "C:\\tools;D:\\bin";
  EXPECT_EQ(read_request(text(*serialize_request(with_path))), Request(with_path));
  Reply reply{std::nullopt, {}};
  // Three events that differ only by timestamp, so a lost or reordered one makes the replies
  // unequal.
  for (int i = 0; i < 3; ++i) reply.events.push_back(sample_event(i));
  EXPECT_EQ(read_reply(text(*serialize_reply(reply))), reply);
}

TEST(PipeRecords, AcceptsEveryAllowedForm) {
  const std::string deploy = R"({"path":"C:\\a.msix","sha256":"ab"})";
  struct Case {
    const char* body;
    Request expected;
  };
  const ConfigurationRequest plain{"C:\\h", "m", "b", "k", std::nullopt};
  // An object may have its keys in any order, and an array gives the fields by position. The
  // action may also be an object with a null value. microsoft_store may be left out in both forms,
  // but shell_path only in the object form: the array needs its null, and the four-item array is
  // among the refused bodies below.
  const Case cases[] = {
      {R"({"request":{"path":"C:\\a.msix","sha256":"ab"},"action":"Deploy"})", DeploymentRequest{"C:\\a.msix", "ab"}},
      {R"({"action":{"Deploy":null},"request":{"path":"C:\\a.msix","sha256":"ab"}})",
       DeploymentRequest{"C:\\a.msix", "ab"}},
      {R"(["Deploy",["C:\\a.msix","ab"]])", DeploymentRequest{"C:\\a.msix", "ab"}},
      {R"(["Deploy",["C:\\a.msix","ab",true]])", DeploymentRequest{"C:\\a.msix", "ab", true}},
      {" \t\r\n[\"SaveConfiguration\" , [\"C:\\\\h\",\"m\",\"b\",\"k\",null]] \n", plain},
      {R"({"action":"SaveConfiguration","request":{"root":"C:\\h","model":"m","base":"b","key":"k"}})", plain},
  };
  for (const auto& c : cases) EXPECT_EQ(read_request(c.body), c.expected) << c.body;
  EXPECT_EQ(read_hello(R"(["n","s"])"), (Hello{"n", "s"}));
  // A reply given as an array may stop after the error, which leaves the events empty.
  EXPECT_EQ(read_reply(R"(["x"])"), (Reply{"x", {}}));
  EXPECT_EQ(read_reply(R"({"error":null})"), (Reply{}));
  EXPECT_EQ(read_reply(R"([null,[]])"), (Reply{}));
}

TEST(PipeRecords, RefusesWhatTheProtocolDoesNotAllow) {
  // 129 levels is one past the limit, but an array like this is no request at any depth. The exact
  // limit is tested separately, on a reply.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // Extra, missing and repeated keys come first, at both levels, then wrong types and arrays of
  // the wrong length. The last ones are text after the end of the value, a byte order mark,
  // invalid UTF-8 and an empty body. Action names are case-sensitive, so "deploy" is refused.
  const char* requests[] = {
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":"ab"},"extra":1})",
      R"({"action":"deploy","request":{"path":"C:\\a","sha256":"ab"}})",
      R"({"action":"Deploy"})",
      R"({"request":{"path":"C:\\a","sha256":"ab"}})",
      R"({"action":"Deploy","action":"Deploy","request":{"path":"C:\\a","sha256":"ab"}})",
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":"ab","sha256":"ab"}})",
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":"ab","size":1}})",
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":1}})",
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":"ab","microsoft_store":null}})",
      R"({"action":{"Deploy":1},"request":{"path":"C:\\a","sha256":"ab"}})",
      R"(["Deploy",["C:\\a"]])",
      R"(["Deploy",["C:\\a","ab",false,1]])",
      R"(["SaveConfiguration",["C:\\h","m","b","k"]])",
      R"(["Deploy",["C:\\a","ab"],1])",
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":"ab"}}x)",
      R"({"action":"Deploy","request":{"path":"C:\\a","sha256":"ab"}}{})",
      "\xEF\xBB\xBF[\"Deploy\",[\"C:\\\\a\",\"ab\"]]",
      "[\"Deploy\",[\"C:\\\\\xC3\x28\",\"ab\"]]",
      "",
  };
  for (const char* body : requests) EXPECT_FALSE(read_request(body).has_value()) << body;
  EXPECT_FALSE(read_request(deep).has_value());
  EXPECT_FALSE(read_hello(R"({"nonce":"n"})").has_value());
  // Extra keys are refused in a hello too; inside a reply's event they are skipped, as the nesting
  // test shows.
  EXPECT_FALSE(read_hello(R"({"nonce":"n","sid":"s","pid":1})").has_value());
  // A reply without `error` is not a success.
  EXPECT_FALSE(read_reply(R"({"events":[]})").has_value());
  EXPECT_FALSE(read_reply(R"([])").has_value());
  // One event without its required fields refuses the whole reply, even though the error is null.
  EXPECT_FALSE(read_reply(R"({"error":null,"events":[{"stage":"x"}]})").has_value());
}

TEST(PipeRecords, NestingOfExactly128LevelsIsWithinTheLimit) {
  // Unknown keys of an event are skipped with their values, so depth is all that counts here.
  const auto event = *tv::diagnostics::serialize_event(sample_event(0));
  // Cuts the event's closing brace, adds a key "x" holding the nested arrays, and closes the
  // event, the list and the reply again.
  auto nested = [&](int levels) {
    std::string value = std::string(levels, '[') + std::string(levels, ']');
    return "{\"error\":null,\"events\":[" + event.substr(0, event.size() - 1) + ",\"x\":" + value + "}]}";
  };
  EXPECT_TRUE(read_reply(nested(125)).has_value());  // reply, events, event: 3 levels
  // 3 + 125 = 128 levels still pass; 3 + 126 = 129 do not.
  EXPECT_FALSE(read_reply(nested(126)).has_value());
}

TEST(PipeRecords, APathWithoutUnicodeFormCannotBeWritten) {
#ifdef _WIN32
  // 0xD800 is half of a surrogate pair. Alone it has no UTF-8 form, so the path cannot go into a
  // JSON string.
  DeploymentRequest request{std::filesystem::path(std::wstring(L"C:\\a\xD800.msix")), "ab"};
#else
  // Paths are bytes on this side, and 0xFF never occurs in UTF-8.
  DeploymentRequest request{std::filesystem::path("C:\\a\xFF.msix"), "ab"};
#endif
  EXPECT_EQ(serialize_request(request).error(), "授权消息无效");
}

TEST(PipeRecords, FrameLengthIsBigEndianWithinItsLimits) {
  unsigned char header[4];
  // 0x00040000 is 4 * 65536 = 262144, the largest valid length. With the high byte first, the 4
  // lands in header[1]; in the other byte order it would be in header[2].
  encode_frame_length(0x00040000, header);
  EXPECT_EQ(header[0], 0);
  EXPECT_EQ(header[1], 4);
  EXPECT_EQ(header[3], 0);
  EXPECT_EQ(decode_frame_length(header), 262144u);
  // Just outside the range on both sides, plus the largest 32-bit value; the valid lengths are 1
  // to 262144.
  for (std::uint32_t length : {0u, 262145u, 0xFFFFFFFFu}) EXPECT_FALSE(frame_length_valid(length));
  for (std::uint32_t length : {1u, 262144u}) EXPECT_TRUE(frame_length_valid(length));
}

}  // namespace
