#pragma once
// Starts worker_stand_in.exe (built beside the tests) as the process of an
// ElevatedWorker session, optionally connected to a fresh named pipe whose server
// end the session holds.
#include <windows.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "installation/authorization_session.hpp"

namespace tv::test {

struct StandInWorker {
  installation::ElevatedWorker session_part;
  installation::OwnedHandle observer;  // a second handle to the process, for the test's checks
  // The exit code once the process has ended, or none while it runs.
  [[nodiscard]] std::optional<DWORD> exit_code(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    if (WaitForSingleObject(observer.get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(observer.get(), &code);
    return code;
  }
};

inline std::wstring stand_in_path() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"worker_stand_in.exe";
}

// A started stand-in: its process handle (the caller owns it) and id.
struct StandInProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
};

// Starts worker_stand_in.exe with `arguments` (its mode and what the mode takes).
inline StandInProcess launch_stand_in(const std::wstring& arguments) {
  std::wstring command = L"\"" + stand_in_path() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info))
    throw std::runtime_error("cannot start worker_stand_in.exe");
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwProcessId};
}

// mode "linger" (ignores its pipe) or "pipe" (leaves when its pipe closes).
inline StandInWorker start_stand_in_worker(const std::string& mode) {
  StandInWorker worker;
  std::wstring command(mode.begin(), mode.end());
  HANDLE pipe = nullptr;
  if (mode == "pipe") {
    static int counter = 0;
    const std::wstring name = L"\\\\.\\pipe\\tv-stand-in-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create the pipe");
    command += L" " + name;
  }
  const StandInProcess started = launch_stand_in(command);
  if (pipe && !ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
    throw std::runtime_error("the stand-in did not connect");
  HANDLE observer = nullptr;
  DuplicateHandle(GetCurrentProcess(), started.process, GetCurrentProcess(), &observer, 0, FALSE, DUPLICATE_SAME_ACCESS);
  worker.observer = installation::OwnedHandle(observer);
  worker.session_part.process = installation::OwnedHandle(started.process);
  if (pipe) worker.session_part.pipe.emplace(pipe);
  return worker;
}

}  // namespace tv::test
