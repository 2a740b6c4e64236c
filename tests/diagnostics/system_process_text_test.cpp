/*
 * Compares pure text conversions with tables of exact results: base64 of plain bytes and of a
 * script's UTF-16LE bytes, the trimming and repair of raw output bytes, and the quoting of a
 * single command-line argument. The tests share no state, so a row can be added or changed on its
 * own.
 */
#include <gtest/gtest.h>

#include "diagnostics/system_process_text.hpp"

namespace tv::diagnostics {
namespace {

TEST(SystemProcessText, Base64AndEncodedScript) {
  // Lengths 0 to 4 cover every padding case. Bytes FB FF split into the six-bit values 62, 63 and
  // 60, giving "+/8=", which pins the standard alphabet rather than the URL-safe one.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64_standard(plain), encoded);
  // "A中": 41 00 2D 4E as UTF-16LE; an emoji is two code units, no byte-order mark.
  EXPECT_EQ(encode_powershell_script(u"A\u4e2d"), "QQAtTg==");
  EXPECT_EQ(encode_powershell_script(u"\U0001F600"), "PdgA3g==");
}

TEST(SystemProcessText, OutputCleanup) {
  // "a\xFF" "b" is split because b is a hex digit too: unsplit, the compiler would read \xFFb as
  // one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBFvalue\r\n", "value"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  two marks\n", "two marks"},
      {"  inner  space\tkept \n\n", "inner  space\tkept"},
      {"\xC2\xA0\xE3\x80\x80wide\xE2\x80\xA9", "wide"},  // no-break, ideographic, paragraph separator
      {" \xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                // only leading marks are dropped
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"", ""},
      {" \r\n\t", ""},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(clean_process_output(raw), text) << raw;
}

TEST(SystemProcessText, ArgumentsSurviveTheCommandLineParser) {
  // Backslashes are doubled only in front of a quote, the closing one included: two backslashes
  // and a quote become five backslashes and a quote. Without spaces or quotes, a trailing
  // backslash stays single.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"-NoLogo", L"-NoLogo"},
      {L"", L"\"\""},
      {L"C:\\Program Files\\x.exe", L"\"C:\\Program Files\\x.exe\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
      {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
      {L"C:\\no\\space\\", L"C:\\no\\space\\"},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_command_argument(argument), quoted);
}

}  // namespace
}  // namespace tv::diagnostics
