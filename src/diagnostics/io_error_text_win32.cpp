// Display text of an I/O failure: the system's own message for a Windows code.
#include <windows.h>

#include "diagnostics/io_error.hpp"
#include "diagnostics/text_encoding.hpp"

namespace tv::diagnostics {

std::string io_error_text(const IoError& error) {
  if (!error.os_code) return error.message;
  const auto code = static_cast<DWORD>(*error.os_code);
  std::string text;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system writes the address of its own buffer through this argument,
  // hence the cast and the LocalFree below. Inserts are ignored because no arguments are passed
  // for them.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length > 0 && buffer) {
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) --length;
    text = utf16_to_utf8_lossy(std::wstring_view(buffer, length));
  }
  if (buffer) LocalFree(buffer);
  // Covers a code without a system message as well as one whose message was only trailing white
  // space; the number is still appended.
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(*error.os_code) + ")";
}

}  // namespace tv::diagnostics
