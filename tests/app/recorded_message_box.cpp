// The test build's start-up message box: instead of showing a box it appends one
// JSON line {"caption","style","text"} to the file named by the environment
// variable TV_TEST_MESSAGE_BOX_FILE (nothing without it), and returns at once.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/startup_message_box.hpp"
#include "diagnostics/text_encoding.hpp"

namespace tv::app {
namespace {

std::string utf8(const wchar_t* text) { return diagnostics::utf16_to_utf8_lossy(std::wstring_view(text)); }

}  // namespace

void show_message_box(const wchar_t* text, const wchar_t* caption, unsigned style) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"TV_TEST_MESSAGE_BOX_FILE", path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return;
  path.resize(length);
  const std::string line =
      nlohmann::json{{"text", utf8(text)}, {"caption", utf8(caption)}, {"style", style}}.dump() + "\n";
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace tv::app
