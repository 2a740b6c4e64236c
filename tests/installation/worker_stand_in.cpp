// Test helper standing in for the elevated installation worker's process, which is
// not part of this version, so that ending a session can be shown on a real
// process:
//   worker_stand_in linger          stays for a minute, whatever happens
//   worker_stand_in pipe <name>     connects to the pipe and leaves with exit code 7
//                                   as soon as the pipe is closed
#include <windows.h>

#include <string_view>

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring_view(argv[1]) == L"linger") {
    Sleep(60000);
    return 0;
  }
  if (argc >= 3 && std::wstring_view(argv[1]) == L"pipe") {
    HANDLE pipe = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 3;
    char byte = 0;
    DWORD read = 0;
    while (ReadFile(pipe, &byte, 1, &read, nullptr)) {
    }
    CloseHandle(pipe);
    return 7;
  }
  return 2;
}
