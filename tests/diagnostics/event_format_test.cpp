// The written forms of a log record and its strict reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnostics/event.hpp"
#include "diagnostics/event_reader.hpp"

namespace {

using namespace tv::diagnostics;

// Pins the two written forms of a record, the line in declared order and the value with sorted
// keys, and the strict reader that takes them back. minimal_event sets the eight fields a bare
// record writes and full_event adds the optional ones, so the same pair serves the exact-text
// checks and the round trips. The reader tests join members onto a fixed base text, mostly to
// break one rule at a time. EventsListReader then runs the same reader inside a larger parse.
Event minimal_event() {
  Event e;
  e.version = "0.1.10";
  e.process_id = 4242;
  e.timestamp_ms = 1700000000123;
  e.operation_id = "op";
  e.operation = "process";
  e.stage = "process_start";
  e.outcome = "application";
  e.elapsed_ms = 7;
  return e;
}

// The values are chosen to expose narrowing and dropped fields: the largest 64-bit and 16-bit
// unsigned numbers, negative codes, a total of 0 that must still be written, and a stage outside
// ASCII.
Event full_event() {
  Event e = minimal_event();
  e.exit_code = -1;
  e.session_id = "s";
  e.parent_operation_id = "p";
  e.completed = 18446744073709551615ull;
  e.total = 0;
  e.http_status = 65535;
  e.stage = "保存文件";
  e.target = "config.toml.bak-<id>";
  e.os_error = -2147024891;
  e.error_kind = "Uncategorized";
  e.attempts = 6;
  e.file = FileFacts{true, false, 12, 32, std::nullopt};
  return e;
}

TEST(EventLine, MinimalRecordHasTheEightKeysInDeclaredOrder) {
  // Optional fields that are not set leave no key at all; they are not written as null.
  EXPECT_EQ(serialize_event(minimal_event()).value(),
            R"({"version":"0.1.10","process_id":4242,"timestamp_ms":1700000000123,"operation_id":"op",)"
            R"("operation":"process","stage":"process_start","outcome":"application","elapsed_ms":7})");
}

TEST(EventLine, EveryFieldInDeclaredOrderWithFileFactsNested) {
  // Optional keys are spread around the required ones and elapsed_ms stays last, so the line's
  // order is neither alphabetical nor that of minimal keys followed by extras.
  EXPECT_EQ(serialize_event(full_event()).value(),
            R"({"exit_code":-1,"session_id":"s","parent_operation_id":"p","completed":18446744073709551615,)"
            R"("total":0,"http_status":65535,"version":"0.1.10","process_id":4242,"timestamp_ms":1700000000123,)"
            R"("operation_id":"op","operation":"process","stage":"保存文件","outcome":"application",)"
            R"("target":"config.toml.bak-<id>","os_error":-2147024891,"error_kind":"Uncategorized","attempts":6,)"
            R"("file":{"exists":true,"readonly":false,"bytes":12,"windows_attributes":32,"metadata_error":null},)"
            R"("elapsed_ms":7})");
}

TEST(EventLine, MissingFileWritesAllFiveFactKeys) {
  Event e = minimal_event();
  // Unlike the record's own optional fields, absent file facts are written as null, so a file
  // entry always shows the same five keys.
  e.file = FileFacts{false, std::nullopt, std::nullopt, std::nullopt, 2};
  const std::string line = serialize_event(e).value();
  EXPECT_NE(line.find(R"("file":{"exists":false,"readonly":null,"bytes":null,"windows_attributes":null,"metadata_error":2})"),
            std::string::npos)
      << line;
}

TEST(EventLine, TextThatIsNotUtf8CannotBeWritten) {
  Event e = minimal_event();
  // Invalid text makes the whole record unwritable; the byte is neither dropped nor replaced.
  e.stage = std::string("bad\xff");
  EXPECT_FALSE(serialize_event(e).has_value());
  // The line feed must come out escaped, because the log holds one record per line and a raw feed
  // would split this one into two damaged lines.
  e.stage = "quote\" and \n line";
  EXPECT_NE(serialize_event(e).value().find(R"("stage":"quote\" and \n line")"), std::string::npos);
}

TEST(EventValue, KeysComeSortedInTheGenericForm) {
  EXPECT_EQ(event_to_value(full_event()).dump(),
            R"({"attempts":6,"completed":18446744073709551615,"elapsed_ms":7,"error_kind":"Uncategorized",)"
            R"("exit_code":-1,"file":{"bytes":12,"exists":true,"metadata_error":null,"readonly":false,)"
            R"("windows_attributes":32},"http_status":65535,"operation":"process","operation_id":"op",)"
            R"("os_error":-2147024891,"outcome":"application","parent_operation_id":"p","process_id":4242,)"
            R"("session_id":"s","stage":"保存文件","target":"config.toml.bak-<id>","timestamp_ms":1700000000123,)"
            R"("total":0,"version":"0.1.10"})");
  // A default FileFacts describes a file that does not exist, with all its other facts unknown.
  EXPECT_EQ(file_facts_to_value(FileFacts{}).dump(),
            R"({"bytes":null,"exists":false,"metadata_error":null,"readonly":null,"windows_attributes":null})");
}

TEST(TargetLabel, ConnectionFilesTheirCopiesAndEverythingElse) {
  // The known names are kept, and what follows .bak- or .tmp. becomes <id>, even when nothing
  // follows. Matching is exact and case matters: Config.toml and config.tomlx both fall to the
  // general label, so a name outside the list does not reach the record.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"config.toml", "config.toml"},
      {"auth.json", "auth.json"},
      {".tessarin-connection-transaction.json", ".tessarin-connection-transaction.json"},
      {".tessarin-connection.lock", ".tessarin-connection.lock"},
      {"auth.json.bak-9f8e7d", "auth.json.bak-<id>"},
      {"config.toml.tmp.AbC_12", "config.toml.tmp.<id>"},
      {"config.toml.bak-", "config.toml.bak-<id>"},
      {".tessarin-connection.lock.tmp.x", ".tessarin-connection.lock.tmp.<id>"},
      {"Config.toml", "official-configuration-directory"},
      {"config.toml.old", "official-configuration-directory"},
      {"config.tomlx", "official-configuration-directory"},
      {"operations.jsonl", "official-configuration-directory"},
      {"logs", "official-configuration-directory"},
      {"", "official-configuration-directory"},
  };
  for (auto [name, label] : cases) EXPECT_EQ(target_label_of_name(name), label) << name;
}

TEST(EventReader, WrittenRecordsReadBackEqual) {
  for (const Event& e : {minimal_event(), full_event()}) {
    auto read = read_event(serialize_event(e).value());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, e);
  }
  // Covers the path where four facts are written as null or a code and must read back as unset or
  // as that code.
  Event missing_file = minimal_event();
  missing_file.file = FileFacts{false, std::nullopt, std::nullopt, std::nullopt, 2};
  EXPECT_EQ(read_event(serialize_event(missing_file).value()), missing_file);
}

TEST(EventReader, UnknownKeysAndNullOptionalsAreTolerated) {
  // The base has no braces, so each check can add members and close the object itself.
  const std::string base = R"("version":"0.1.10","process_id":1,"timestamp_ms":2,"operation_id":"o","operation":"p",)"
                           R"("stage":"s","outcome":"c","elapsed_ms":3)";
  // An unknown key is skipped together with everything nested in it, and null for an optional
  // field reads the same as leaving the key out.
  auto read = read_event("{" + base + R"(,"note":{"deep":[1,{"x":null}],"k":"v"},"target":null,"file":null,"os_error":null})");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->target.has_value());
  EXPECT_FALSE(read->file.has_value());
  EXPECT_FALSE(read->os_error.has_value());
  // White space around the object is accepted. Inside file, exists alone is enough: a null fact, a
  // missing fact and an unknown key do no harm.
  read = read_event("  {" + base + R"(,"file":{"exists":true,"readonly":null,"extra":[true]}}  )" "\n");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->file.has_value());
  EXPECT_EQ(read->file->exists, true);
  EXPECT_FALSE(read->file->readonly.has_value());
}

TEST(EventReader, RejectsBrokenRecords) {
  // elapsed_ms is left out of this base on purpose, so each case supplies it in the form under
  // test and the first case shows that it is required.
  const std::string base = R"("version":"0.1.10","process_id":1,"timestamp_ms":2,"operation_id":"o","operation":"p",)"
                           R"("stage":"s","outcome":"c")";
  // A bad optional field rejects the whole record just as a bad required one does. Numbers are not
  // clamped or wrapped: 65536, 4294967296 and 2147483648 are each one past their field's maximum,
  // and 18446744073709551616 is one past 64 bits. 3.0 is refused although its value is whole.
  const std::string cases[] = {
      "{" + base + "}",                                               // elapsed_ms missing
      "{" + base + R"(,"elapsed_ms":3,"stage":"again"})",             // stage twice
      "{" + base + R"(,"elapsed_ms":3,"note":1,"note":2})",           // any key twice
      "{" + base + R"(,"elapsed_ms":null})",                          // required null
      "{" + base + R"(,"elapsed_ms":3,"http_status":65536})",
      "{" + base + R"(,"elapsed_ms":3,"attempts":-1})",
      "{" + base + R"(,"elapsed_ms":3,"attempts":4294967296})",
      "{" + base + R"(,"elapsed_ms":3,"exit_code":2147483648})",
      "{" + base + R"(,"elapsed_ms":3,"os_error":-2147483649})",
      "{" + base + R"(,"elapsed_ms":-1})",
      "{" + base + R"(,"elapsed_ms":18446744073709551616})",
      "{" + base + R"(,"elapsed_ms":3.0})",
      "{" + base + R"(,"elapsed_ms":"3"})",
      "{" + base + R"(,"elapsed_ms":3,"target":5})",
      "{" + base + R"(,"elapsed_ms":3,"file":{"readonly":true}})",                 // exists missing
      "{" + base + R"(,"elapsed_ms":3,"file":{"exists":true,"exists":true}})",   // twice inside file
      "{" + base + R"(,"elapsed_ms":3,"file":{"exists":1}})",
      "{" + base + R"(,"elapsed_ms":3,"file":{"exists":true,"windows_attributes":4294967296}})",
      "{" + base + R"(,"elapsed_ms":3,"file":[]})",
      "{" + base + R"(,"elapsed_ms":3})" + " x",                     // trailing text
      "{" + base + R"(,"elapsed_ms":3})" + "{}",
      "{" + base + R"(,"elapsed_ms":3)",                             // cut short
      "[]",
      "\"text\"",
      "",
  };
  for (const auto& text : cases) EXPECT_FALSE(read_event(text).has_value()) << text;
}

TEST(EventReader, NumbersAtTheEdgesOfTheirWidths) {
  // The accepted side of the limits above: each number is the last one its field can hold, such as
  // 4294967295 for 32 unsigned bits, and must arrive unchanged.
  const std::string base = R"({"version":"v","process_id":4294967295,"timestamp_ms":18446744073709551615,)"
                           R"("operation_id":"o","operation":"p","stage":"s","outcome":"c","elapsed_ms":0,)"
                           R"("exit_code":-2147483648,"os_error":2147483647,"http_status":0,"attempts":4294967295})";
  auto read = read_event(base);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->process_id, 4294967295u);
  EXPECT_EQ(read->exit_code, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(read->os_error, 2147483647);
  EXPECT_EQ(read->attempts, 4294967295u);
}

TEST(FileFactsReader, ReadsAloneWithTheSameRules) {
  // Read outside a record, the facts follow the same rules: null means unset, exists is required,
  // bytes cannot be negative, and a repeated key is refused. A negative metadata_error is allowed.
  auto facts = read_file_facts(R"({"exists":false,"metadata_error":-5,"bytes":null})");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(*facts, (FileFacts{false, std::nullopt, std::nullopt, std::nullopt, -5}));
  EXPECT_FALSE(read_file_facts(R"({"bytes":1})").has_value());
  EXPECT_FALSE(read_file_facts(R"({"exists":true,"bytes":-1})").has_value());
  EXPECT_FALSE(read_file_facts(R"({"exists":true,"exists":false})").has_value());
}

// A larger document's reader (the worker's reply) hands each nested record to an
// EventReader and takes it back when the record's closing brace has been read.
struct EventsListReader {
  std::vector<Event> events;
  // Set while a record is being read and empty between records; its presence decides whether a
  // parse event belongs to a record or to the outer list.
  std::optional<EventReader> current;
  // Counts arrays opened outside any record. Arrays inside a record go to its reader and are not
  // counted.
  int depth = 0;

  // Passes one parse event to the current record's reader. A refusal returns false, which stops
  // the parse. Once the reader is complete, its event is stored and the reader dropped, so the
  // next object starts with a fresh one. With no current record it returns false, so a bare number
  // in the outer list is an error.
  template <class F>
  bool forward(F&& f) {
    if (!current) return false;
    if (!f(*current)) return false;
    if (current->complete()) {
      events.push_back(current->event());
      current.reset();
    }
    return true;
  }
  bool null() { return forward([](EventReader& r) { return r.null(); }); }
  bool boolean(bool v) { return forward([&](EventReader& r) { return r.boolean(v); }); }
  bool number_integer(std::int64_t v) { return forward([&](EventReader& r) { return r.number_integer(v); }); }
  bool number_unsigned(std::uint64_t v) { return forward([&](EventReader& r) { return r.number_unsigned(v); }); }
  bool number_float(double v, const std::string& s) { return forward([&](EventReader& r) { return r.number_float(v, s); }); }
  bool string(std::string& v) { return forward([&](EventReader& r) { return r.string(v); }); }
  bool binary(std::vector<std::uint8_t>&) { return false; }
  bool key(std::string& k) { return forward([&](EventReader& r) { return r.key(k); }); }
  bool start_object(std::size_t n) {
    // An object met outside a record begins a new one; an object inside a record, such as file,
    // goes on to the same reader.
    if (!current) current.emplace();
    return forward([&](EventReader& r) { return r.start_object(n); });
  }
  bool end_object() { return forward([](EventReader& r) { return r.end_object(); }); }
  bool start_array(std::size_t n) {
    // Accepts the one outer list and refuses a second array directly inside it: the depth is 0 for
    // the first and 1 for the next.
    if (!current) return depth++ == 0;
    return forward([&](EventReader& r) { return r.start_array(n); });
  }
  bool end_array() {
    if (!current) return depth-- == 1;
    return forward([](EventReader& r) { return r.end_array(); });
  }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    // Returning false makes sax_parse report failure without throwing, so broken JSON and a
    // refused record look alike to the caller.
    return false;
  }
};

TEST(EventReader, ReadsRecordsNestedInAnotherDocument) {
  const std::string first = serialize_event(full_event()).value();
  const std::string second = serialize_event(minimal_event()).value();
  EventsListReader reader;
  // The full record comes first so that a field left over from it would show up in the minimal one
  // that follows.
  ASSERT_TRUE(nlohmann::json::sax_parse("[" + first + "," + second + "]", &reader));
  ASSERT_EQ(reader.events.size(), 2u);
  EXPECT_EQ(reader.events[0], full_event());
  EXPECT_EQ(reader.events[1], minimal_event());

  EventsListReader duplicate;
  // Cutting the closing brace lets a second stage be added to an otherwise valid record. The
  // reader's refusal of repeated keys has to end the outer parse as well.
  EXPECT_FALSE(nlohmann::json::sax_parse("[" + second.substr(0, second.size() - 1) + R"(,"stage":"x"}])", &duplicate));
}

}  // namespace
