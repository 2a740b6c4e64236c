// System-program texts: captured output cleaned to trimmed UTF-8; an argument
// quoted for a command line is parsed back unchanged by the C runtime's rules; the
// encoded PowerShell command is the script's UTF-16 in base64.
#include <string>
#include <vector>

#include "diagnostics/system_process_text.hpp"
#include "diagnostics/text_encoding.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

namespace {

// The C runtime's splitting of the arguments after the program name.
std::vector<std::wstring> parse_arguments(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) return arguments;
    std::wstring argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2) {
          argument += L'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          argument += L'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, L'\\');
        if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = tv::fuzz::text(data, size);

  const auto cleaned = clean_process_output(bytes);
  check(valid_utf8(cleaned), "cleaned output is UTF-8");
  if (!cleaned.empty()) {
    std::size_t pos = 0;
    check(!is_white_space(*decode_utf8(cleaned, pos)), "no white space at the start");
    std::size_t last = cleaned.size() - 1;
    while ((static_cast<unsigned char>(cleaned[last]) & 0xC0) == 0x80) --last;
    check(!is_white_space(*decode_utf8(cleaned, last)), "no white space at the end");
  }

  // Two arguments, so that the separation between them is checked too. A NUL code
  // unit cannot be in a command line.
  const auto [first, second] = tv::fuzz::split_at_nul(bytes);
  std::wstring a = tv::fuzz::wide(first), b = tv::fuzz::wide(second);
  std::erase(a, L'\0');
  std::erase(b, L'\0');
  const auto line = quote_command_argument(a) + L" " + quote_command_argument(b);
  const auto parsed = parse_arguments(line);
  check(parsed.size() == 2 && parsed[0] == a && parsed[1] == b, "quoted arguments parse back unchanged");

  std::u16string script(a.begin(), a.end());
  const auto encoded = encode_powershell_script(script);
  check(encoded.size() == (script.size() * 2 + 2) / 3 * 4, "the encoded command is base64 of two bytes per unit");
  return 0;
}
