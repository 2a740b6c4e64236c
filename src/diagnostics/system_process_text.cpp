/*
 * Converts text on its way into and out of a child process. The functions share no state: two
 * build pieces of a command line, the third decodes captured bytes before trimming them.
 */
#include "diagnostics/system_process_text.hpp"

#include "diagnostics/text_encoding.hpp"

namespace tv::diagnostics {

std::string encode_powershell_script(std::u16string_view script) {
  std::string bytes;
  bytes.reserve(script.size() * 2);
  for (const char16_t unit : script) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return base64_standard(bytes);
}

std::wstring quote_command_argument(std::wstring_view argument) {
  // An empty argument needs the quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring out = L"\"";
  // Length of the run not yet written, since its doubling depends on what follows: one backslash
  // before a quote becomes three, before a letter it stays one.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::string clean_process_output(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::size_t begin = 0;
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  while (text.compare(begin, byte_order_mark.size(), byte_order_mark) == 0) begin += byte_order_mark.size();
  // The text is well-formed now: every character decodes.
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next).value_or(0))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the character's first byte: from the last
    // byte of E3 80 80, two bytes back.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    if (!is_white_space(decode_utf8(text, at).value_or(0))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tv::diagnostics
