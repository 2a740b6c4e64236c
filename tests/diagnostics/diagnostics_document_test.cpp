// The pure half of the diagnostics export: the log files' lines, the cap on
// records, the access-list value, the reveal's record and text, the shell's path
// form and the document's text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_document.hpp"

namespace tv::diagnostics {
namespace {

using nlohmann::json;

// Feeds literal inputs to the conversion functions and compares whole outputs, mostly as exact
// JSON text. The log tests imitate a file by joining serialized events with line feeds, and the
// number given to record becomes the timestamp that tells which records survived. The reveal tests
// pass one RevealResult through both the JSON record and the user's message, so the two forms must
// agree on stage and code. No state is shared between the tests.
Event record(std::uint64_t n) {
  Event e;
  e.version = "0.1.10";
  e.process_id = 7;
  e.timestamp_ms = n;
  e.operation_id = std::string(43, 'a');
  e.operation = "process";
  e.stage = "stage";
  e.outcome = "completed";
  return e;
}

// The result is dereferenced unchecked, which holds because record fills its text fields with
// plain ASCII; text that is not UTF-8 would leave no value to dereference.
std::string line(std::uint64_t n) { return *serialize_event(record(n)); }

TEST(DiagnosticsLogText, LinesAndDamagedRecords) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t records;
    std::size_t issues;
  };
  // A final feed ends the last line and does not open an empty one, but an empty line in the
  // middle counts as damaged. The line with only a stage is valid JSON that lacks required fields,
  // and the 20-character cut leaves torn JSON, hence two issues. Two records on one line lose
  // both, as the reader refuses trailing text.
  const std::vector<Case> cases = {
      {"final feed adds nothing", line(1) + "\n" + line(2) + "\n", 2, 0},
      {"last line without feed", line(1) + "\n" + line(2), 2, 0},
      {"carriage returns", line(1) + "\r\n" + line(2) + "\r\n", 2, 0},
      {"empty line between", line(1) + "\n\n" + line(2) + "\n", 2, 1},
      {"damaged and torn lines", line(1) + "\n{\"stage\":\"x\"}\n" + line(2).substr(0, 20), 1, 2},
      {"two records on one line", line(1) + line(2) + "\n", 0, 1},
      {"empty file", "", 0, 0},
  };
  for (const Case& c : cases) {
    LogReading reading;
    read_log_text(c.text, reading);
    EXPECT_EQ(reading.events.size(), c.records) << c.name;
    // The expected vector repeats the same text c.issues times: one issue per skipped line, not
    // merged, and without any of the line's content.
    EXPECT_EQ(reading.issues, std::vector<std::string>(c.issues, "invalid-log-record-skipped")) << c.name;
  }
}

TEST(DiagnosticsLogText, NewestRecordsKeptInFileOrder) {
  LogReading reading;
  std::string previous, current;
  for (std::uint64_t n = 0; n < 3000; ++n) previous += line(n) + "\n";
  for (std::uint64_t n = 3000; n < 6000; ++n) current += line(n) + "\n";
  // Both reads append to the same reading, so the previous file has to go first for the oldest
  // records to stand in front.
  read_log_text(previous, reading);
  read_log_text(current, reading);
  // The return value is the number dropped: 6000 records less the 5000 kept gives 1000, so
  // timestamps 0 to 999 go and the front becomes 1000.
  EXPECT_EQ(keep_newest_events(reading.events), 1000u);
  ASSERT_EQ(reading.events.size(), 5000u);
  EXPECT_EQ(reading.events.front().timestamp_ms, 1000u);
  EXPECT_EQ(reading.events.back().timestamp_ms, 5999u);

  std::vector<Event> few = {record(1), record(2)};
  EXPECT_EQ(keep_newest_events(few), 0u);
  EXPECT_EQ(few.size(), 2u);
}

TEST(DiagnosticsSecurity, ScriptOutcomes) {
  // No output at all and output that cannot be parsed get different reasons. A valid value
  // followed by more text, as in the third check, counts as unparsable too.
  EXPECT_EQ(security_from_output(std::nullopt), (json{{"available", false}, {"reason", "acl_inspection_failed"}}));
  EXPECT_EQ(security_from_output(std::string("Get-Acl : denied")), (json{{"available", false}, {"reason", "parse_failed"}}));
  EXPECT_EQ(security_from_output(std::string("{} {}")), (json{{"available", false}, {"reason", "parse_failed"}}));
  const std::string printed = R"({"os_version":"10.0.19045.0","files":[{"file":"auth.json","readable":false,"hresult":-2147024894}]})";
  EXPECT_EQ(security_from_output(printed), json::parse(printed));
  EXPECT_EQ(security_unavailable("official_home_unavailable").dump(),
            R"({"available":false,"reason":"official_home_unavailable"})");
}

TEST(DiagnosticsSecurity, ScriptIsNineLinesWithoutFinalFeed) {
  const std::string_view script = acl_inspection_script();
  // The size counts the line feeds, so any edit that changes the script's length by one character
  // must change this number.
  EXPECT_EQ(script.size(), 1240u);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 8);
  EXPECT_NE(script.back(), '\n');
  // This variable name carries the folder to the script. The export tests also recognise the
  // script by it when they set the PowerShell double's rules.
  EXPECT_EQ(script.find("TESSARIN_DIAGNOSTIC_ROOT") != std::string_view::npos, true);
}

TEST(DiagnosticsReveal, FailureRecordWithNegativeHresult) {
  // 0x80004005 is 2147500037, above the signed 32-bit maximum; the cast keeps the bits and yields
  // -2147467259. The record shows the number in signed form and the hex text shows the bits.
  const std::int32_t hresult = static_cast<std::int32_t>(0x80004005u);
  const RevealResult failed = reveal_failure("file_manager_select_file", os_error(hresult));
  const json value = reveal_result_to_value(failed);
  EXPECT_EQ(value.dump(), R"({"error_hex":"0x80004005","error_kind":"Uncategorized","os_error":-2147467259,"selected":false,"stage":"file_manager_select_file"})");
  EXPECT_EQ(reveal_error_text(failed), "文件定位失败：file_manager_select_file，系统错误 0x80004005");

  // The same code written in a log record reads back as the same negative number.
  Event logged = record(1);
  logged.os_error = hresult;
  const auto back = read_event(*serialize_event(logged));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->os_error, hresult);
  EXPECT_EQ(json::parse(pretty_document(value).value())["os_error"].get<std::int32_t>(), hresult);
}

TEST(DiagnosticsReveal, SuccessAndRefusalRecords) {
  // The error keys are written as null on success, so a finished reveal has the same five keys
  // whether it worked or not.
  EXPECT_EQ(reveal_result_to_value(reveal_success()).dump(),
            R"({"error_hex":null,"error_kind":null,"os_error":null,"selected":true,"stage":"file_manager_select_file"})");
  EXPECT_EQ(reveal_error_text(reveal_success()), std::nullopt);
  // A custom error has a kind but no system code, so the message stops after the stage and
  // error_hex stays null.
  const RevealResult refused = reveal_failure("file_manager_validate_path", custom_error(IoErrorKind::InvalidInput, "x"));
  EXPECT_EQ(reveal_error_text(refused), "文件定位失败：file_manager_validate_path");
  EXPECT_EQ(reveal_result_to_value(refused)["error_kind"], "InvalidInput");
  EXPECT_EQ(reveal_result_to_value(refused)["error_hex"], nullptr);
  // The pending form has just two keys. It is what the first write of an export leaves in the file
  // until the reveal's result replaces it.
  EXPECT_EQ(reveal_pending_value().dump(), R"({"selected":false,"stage":"pending"})");
}

TEST(DiagnosticsReveal, ShellPathForms) {
  // The expected paths contain their terminating null as a counted character. It is built by
  // length because a wide literal holding just a null would convert to an empty string.
  const std::wstring nul(1, L'\0');
  struct Case {
    std::wstring in;
    std::optional<std::wstring> out;
  };
  // The verbatim prefix is stripped from drive and UNC paths; other verbatim names have no plain
  // form and give no value. An embedded null is refused because a reader of terminated strings
  // would stop at it, and relative paths are refused as well. A lone dot or two dots cannot be the
  // server name, while a dot inside one, as in s.x, is accepted.
  const std::vector<Case> cases = {
      {LR"(\\?\C:\Users\a\diagnostics.json)", LR"(C:\Users\a\diagnostics.json)" + nul},
      {LR"(\\?\UNC\server\share\diagnostics.json)", LR"(\\server\share\diagnostics.json)" + nul},
      {LR"(C:\data\diagnostics.json)", LR"(C:\data\diagnostics.json)" + nul},
      {LR"(\\server\share\diagnostics.json)", LR"(\\server\share\diagnostics.json)" + nul},
      {LR"(\\?\GLOBALROOT\Device\x\diagnostics.json)", std::nullopt},
      {LR"(\\?\Volume{1}\diagnostics.json)", std::nullopt},
      {std::wstring(L"C:\\da") + nul + L"ta\\diagnostics.json", std::nullopt},
      {LR"(data\diagnostics.json)", std::nullopt},
      // What follows the UNC marker, or two separators, must be a server name: never
      // a device or verbatim path for the shell.
      {LR"(\\?\UNC\?\s\diagnostics.json)", std::nullopt},
      {LR"(\\?\UNC\.\C:\data\diagnostics.json)", std::nullopt},
      {LR"(\\?\UNC\..\s\diagnostics.json)", std::nullopt},
      {LR"(\\?\UNC\\s\diagnostics.json)", std::nullopt},
      {LR"(\\.\C:\data\diagnostics.json)", std::nullopt},
      {LR"(\\?/C:/data/diagnostics.json)", std::nullopt},
      {LR"(\\?\UNC\s.x\share\diagnostics.json)", LR"(\\s.x\share\diagnostics.json)" + nul},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_display_path(c.in), c.out);
}

TEST(DiagnosticsDocument, PrettyTextAndResult) {
  json document = {{"zeta", json::array()}, {"alpha", json::object()}, {"text", "中文 \"q\""}};
  // Keys come out sorted whatever the order of insertion, Chinese text stays as it is instead of
  // being escaped, and empty containers take no extra lines.
  EXPECT_EQ(pretty_document(document), "{\n  \"alpha\": {},\n  \"text\": \"中文 \\\"q\\\"\",\n  \"zeta\": []\n}");
  // The byte 0xff never occurs in UTF-8, so the whole document yields no text; the byte is not
  // replaced.
  document["bad"] = std::string("\xff");
  EXPECT_EQ(pretty_document(document), std::nullopt);

  DiagnosticsExport result{L"C:\\数据\\diagnostics.json", false, "文件定位失败：file_manager_parse_path", std::nullopt};
  EXPECT_EQ(diagnostics_export_to_value(result)->dump(),
            R"({"export_warning":null,"path":"C:\\数据\\diagnostics.json","reveal_error":"文件定位失败：file_manager_parse_path","revealed":false})");
  // 0xD800 is a high surrogate with no partner and has no UTF-8 form, so the conversion fails as a
  // whole and no altered path is returned.
  result.path = std::wstring(L"C:\\") + static_cast<wchar_t>(0xD800) + L"\\diagnostics.json";
  EXPECT_EQ(diagnostics_export_to_value(result), std::nullopt);
}

}  // namespace
}  // namespace tv::diagnostics
