// Test helper: opens a file sharing only reading (so it cannot be replaced, renamed
// or deleted meanwhile), creates a marker file once it holds it, keeps it open until
// a release file appears or the test process (its parent) has ended, then closes
// it and exits.
//   file_holder <file> <release file> <marker> <parent process id>
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
  if (!parent) return 5;
  while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES && WaitForSingleObject(parent, 5) == WAIT_TIMEOUT) {
  }
  CloseHandle(parent);
  CloseHandle(file);
  return 0;
}
