// Test helper: a second application instance. Runs version coordination on a data
// directory, writes the outcome ("ok" or the refusal text) to a result file, and
// while it holds the lock waits for a stop file to appear or for the test process
// (its parent) to end, whichever comes first.
//   coordination_instance <data directory> <version> <result file> <stop file> <parent process id>
#include <windows.h>

#include <cwchar>
#include <string>

#include "diagnostics/version_coordination.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const int size = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
  std::string version(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, version.data(), size, nullptr, nullptr);
  version.resize(version.size() - 1);

  auto lock = tv::diagnostics::version_coordination(argv[1], version);
  const std::string text = lock ? "ok" : lock.error();
  // Written beside, then renamed, so that the test never reads half a result.
  const std::wstring partial = std::wstring(argv[3]) + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!MoveFileExW(partial.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING)) return 4;
  if (!lock) return 1;
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[5], nullptr, 10)));
  if (!parent) return 5;
  while (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES && WaitForSingleObject(parent, 10) == WAIT_TIMEOUT) {
  }
  CloseHandle(parent);
  return 0;
}
