/*
 * Records a start time in the constructor and, in the destructor, walks a process snapshot for
 * file managers to end. Each candidate is opened once, and its image, parent, creation time and
 * command line are checked through that handle before it joins the list. The list keeps the
 * handles open, so the processes ended are the ones that were checked.
 */
#include "stray_explorers.hpp"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {
namespace {

struct ProcessHandle {
  HANDLE handle = nullptr;
  explicit ProcessHandle(HANDLE h) : handle(h) {}
  // The moved-from object is left with null, so the handle is closed once, by its last holder.
  ProcessHandle(ProcessHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ~ProcessHandle() {
    if (handle) CloseHandle(handle);
  }
};

// The command line as the process holds it, read from its process block.
std::optional<std::wstring> command_line(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &length) != 0) return std::nullopt;
  PEB block{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  SIZE_T read = 0;
  // These addresses belong to the other process, so each step is copied over: first the block,
  // then the parameters it points to, then the text.
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &block, sizeof block, &read) ||
      !ReadProcessMemory(process, block.ProcessParameters, &parameters, sizeof parameters, &read))
    return std::nullopt;
  // Length counts bytes, not characters: 24 bytes make a string of 12.
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, &read))
    return std::nullopt;
  return text;
}

std::optional<ULONG_PTR> parent_id(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &length) != 0) return std::nullopt;
  return basic.InheritedFromUniqueProcessId;
}

bool image_is_explorer(HANDLE process) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
  image.resize(size);
  const auto slash = image.find_last_of(L"\\/");
  return _wcsicmp(image.c_str() + (slash == std::wstring::npos ? 0 : slash + 1), L"explorer.exe") == 0;
}

bool created_since(HANDLE process, const FILETIME& since) {
  FILETIME created{}, exited{}, kernel{}, user{};
  return GetProcessTimes(process, &created, &exited, &kernel, &user) && CompareFileTime(&created, &since) >= 0;
}

// A file manager of this process started since the owner: everything is read
// through the handle that would end it.
bool is_own_file_manager(HANDLE process, const FILETIME& since) {
  // A parent id alone could come from an earlier process with the same id; the creation time rules
  // that out.
  if (!image_is_explorer(process) || parent_id(process) != GetCurrentProcessId() || !created_since(process, since))
    return false;
  const auto line = command_line(process);
  // An unreadable command line answers false, so a process that might be the desktop is left
  // running.
  return line && !is_desktop_command_line(*line);
}

}  // namespace

// For "C:\windows\explorer.exe" /desktop=shell the scan starts after the closing quote and finds
// the word /desktop=shell, so the answer is true. A word such as /desktops does not match.
bool is_desktop_command_line(std::wstring_view command_line) {
  // The arguments after the program (quoted or not).
  std::size_t at = 0;
  if (!command_line.empty() && command_line.front() == L'"') {
    const auto close = command_line.find(L'"', 1);
    at = close == std::wstring_view::npos ? command_line.size() : close + 1;
  } else {
    // With no space in the text find gives npos, which min turns into the length, so the loop ends
    // with false.
    at = std::min(command_line.find(L' '), command_line.size());
  }
  for (;;) {
    while (at < command_line.size() && command_line[at] == L' ') ++at;
    if (at >= command_line.size()) return false;
    const auto end = std::min(command_line.find(L' ', at), command_line.size());
    std::wstring word(command_line.substr(at, end - at));
    for (auto& c : word) c = static_cast<wchar_t>(std::towlower(c));
    if (word == L"/desktop" || word.starts_with(L"/desktop=")) return true;
    at = end;
  }
}

StrayExplorers::StrayExplorers() { GetSystemTimeAsFileTime(&since_); }

StrayExplorers::~StrayExplorers() {
  std::vector<ProcessHandle> strays;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // This is only a cheap first filter: the id may pass to another process before OpenProcess, so
    // the same facts are checked again through the handle.
    if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0 || entry.th32ParentProcessID != GetCurrentProcessId()) continue;
    ProcessHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                                      FALSE, entry.th32ProcessID));
    if (process.handle && is_own_file_manager(process.handle, since_)) strays.push_back(std::move(process));
  }
  CloseHandle(snapshot);
  // All are told to end before the first wait, so they shut down side by side. The wait is needed
  // because TerminateProcess returns before the process is gone.
  for (const ProcessHandle& process : strays) TerminateProcess(process.handle, 0);
  for (const ProcessHandle& process : strays) WaitForSingleObject(process.handle, INFINITE);
}

}  // namespace tv::test
