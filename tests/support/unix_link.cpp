#include "unix_link.hpp"

#include <windows.h>

#include <stdexcept>

namespace tv::test {

std::string unix_path_of(const std::filesystem::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) throw std::runtime_error("not running under Wine");
  char* text = convert(path.c_str());
  if (!text) throw std::runtime_error("no Unix path for " + path.string());
  std::string result(text);
  HeapFree(GetProcessHeap(), 0, text);
  return result;
}

void run_unix_shell(const std::string& command) {
  // Wine starts Linux programs too, but neither their exit codes nor the end of
  // the wait are reliable under Wine: callers check the effect instead.
  std::wstring line = L"Z:\\bin\\sh -c \"" + std::filesystem::path(command).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot start " + command);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

UnixLink::UnixLink(const std::filesystem::path& target, const std::filesystem::path& link)
    : link_(link), unix_link_(unix_path_of(link)) {
  run_unix_shell("ln -s '" + unix_path_of(target) + "' '" + unix_link_ + "'");
  WIN32_FILE_ATTRIBUTE_DATA data;
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesExW(link.c_str(), GetFileExInfoStandard, &data)) {
      made_ = true;
      return;
    }
    Sleep(10);
  }
  throw std::runtime_error("link not made: " + link.string());
}

UnixLink::~UnixLink() { remove(); }

void UnixLink::remove() {
  if (!made_) return;
  made_ = false;
  try {
    run_unix_shell("rm -f '" + unix_link_ + "'");
  } catch (...) {
    return;
  }
  // The Linux child may still be running: wait until the link is gone, so that the
  // scratch folder's clean-up never walks through it.
  WIN32_FILE_ATTRIBUTE_DATA data;
  for (int i = 0; i < 500; ++i) {
    if (!GetFileAttributesExW(link_.c_str(), GetFileExInfoStandard, &data) && GetLastError() == ERROR_FILE_NOT_FOUND)
      return;
    Sleep(10);
  }
}

}  // namespace tv::test
