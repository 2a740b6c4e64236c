#pragma once
// Under Wine without a display the file manager's request starts an explorer.exe
// that stays; a test that reveals a file ends the ones that appeared while its
// owner lived, by their ids, and no other.
#include <windows.h>
#include <tlhelp32.h>

#include <set>

namespace tv::test {

inline std::set<DWORD> explorer_processes() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) ids.insert(entry.th32ProcessID);
  CloseHandle(snapshot);
  return ids;
}

class StrayExplorers {
 public:
  StrayExplorers() : before_(explorer_processes()) {}
  ~StrayExplorers() {
    for (DWORD id : explorer_processes()) {
      if (before_.contains(id)) continue;
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
      }
    }
  }
  StrayExplorers(const StrayExplorers&) = delete;
  StrayExplorers& operator=(const StrayExplorers&) = delete;

 private:
  std::set<DWORD> before_;
};

}  // namespace tv::test
