/*
 * Makes and removes Linux symbolic links from a Windows program running under Wine. Both paths are
 * turned into Unix paths, then the system's ln or rm is started and the file attributes are polled
 * until the link appears or is gone. made_ is set only once the link has been seen, and removal
 * does nothing without it.
 */
#include "unix_link.hpp"

#include <windows.h>

#include <string>

namespace tv::test {
namespace {

// The Unix path of a Windows path, through Wine's own export.
std::string unix_path(const std::filesystem::path& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  // Looked up at run time because only Wine has this export; elsewhere the result is an empty path
  // and no link is made.
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* converted = convert(path.c_str());
  if (!converted) return {};
  std::string text(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return text;
}

std::wstring widen(const std::string& text) {
  // The first call measures and the second fills. The explicit length keeps a terminating zero out
  // of the count.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Starts a Linux program. It gives no usable process handle, so callers wait for
// its effect instead.
bool start_linux_program(const wchar_t* program, std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the function's own copy.
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process))
    return false;
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  return true;
}

// Looks every 10 ms, for about ten seconds at most.
bool wait_until(bool present, const std::filesystem::path& path) {
  for (int waited = 0; waited < 10000; waited += 10) {
    if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

UnixLink::UnixLink(const std::filesystem::path& target, const std::filesystem::path& link) : link_(link) {
  const std::string from = unix_path(target);
  const std::string to = unix_path(link);
  if (from.empty() || to.empty()) return;
  // The quotes keep a path with blanks as one argument. With -n, an existing link to a directory
  // at the new name is not followed.
  if (!start_linux_program(L"Z:\\bin\\ln", L"/bin/ln -s -n \"" + widen(from) + L"\" \"" + widen(to) + L"\"")) return;
  made_ = wait_until(true, link);
}

void UnixLink::remove() {
  if (!made_) return;
  const std::string path = unix_path(link_);
  if (!path.empty() && start_linux_program(L"Z:\\bin\\rm", L"/bin/rm -f \"" + widen(path) + L"\"")) wait_until(false, link_);
  // Cleared even if the wait ran out, so the destructor does not try again after an explicit call.
  made_ = false;
}

UnixLink::~UnixLink() { remove(); }

}  // namespace tv::test
