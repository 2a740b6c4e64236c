// Test helper: another process that holds a file until it is ended.
//   file_hold open <file> <marker>   opens the file sharing only reading, so it can
//                                    be neither renamed nor deleted meanwhile
//   file_hold lock <file> <marker>   locks the whole file exclusively, as a running
//                                    download holds its lock file
//   file_hold exclusive <file> <marker>
//                                    opens the file sharing nothing: no one else can
//                                    open it
// Creates <marker> once it holds the file, then waits to be terminated.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const bool lock = std::wcscmp(argv[1], L"lock") == 0;
  const bool exclusive = std::wcscmp(argv[1], L"exclusive") == 0;
  const DWORD share = lock ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : exclusive ? 0 : FILE_SHARE_READ;
  HANDLE file = CreateFileW(argv[2], lock ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share, nullptr,
                            lock ? OPEN_ALWAYS : OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  OVERLAPPED whole{};
  if (lock && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
    return 4;
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 5;
  CloseHandle(marker);
  Sleep(INFINITE);
  return 0;
}
