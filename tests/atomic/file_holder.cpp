// Test helper: opens a file sharing only reading (so it cannot be replaced, renamed
// or deleted meanwhile), creates a marker file once it holds it, keeps it open for
// the given number of milliseconds, or until a release file appears, then closes it
// and exits.
//   file_holder <file> <milliseconds> <marker>
//   file_holder <file> <release file> <marker>
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  wchar_t* end = nullptr;
  const unsigned long milliseconds = std::wcstoul(argv[2], &end, 10);
  if (end && *end == L'\0') {
    Sleep(static_cast<DWORD>(milliseconds));
  } else {
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(5);
  }
  CloseHandle(file);
  return 0;
}
