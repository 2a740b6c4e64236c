#pragma once
// Peers for the application's side of the authorization: a restricted pipe made by
// the program's own code and a worker_stand_in process on its client end.
#include <windows.h>

#include <string>

#include "diagnostics/paths.hpp"
#include "diagnostics/process_identity.hpp"
#include "hex_text.hpp"
#include "installation/authorization_session.hpp"
#include "installation/session_creation.hpp"
#include "worker_stand_in.hpp"

namespace tv::test {

// ASCII text (pipe names, nonces, SIDs) as a wide string.
inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The test build of the program, which lies beside the test executables.
inline std::wstring test_program_path() {
  return (diagnostics::running_executable().value().parent_path() / L"tessarin-velowyn-test.exe").native();
}

inline std::string framed(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         body;
}

inline std::wstring fresh_pipe_name() {
  static int counter = 0;
  std::string digits = std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++counter);
  digits = hex_of(digits);
  digits.resize(64, '0');
  return L"\\\\.\\pipe\\Tessarin-install-" + std::wstring(digits.begin(), digits.end());
}

struct Peer {
  installation::OwnedHandle pipe;
  installation::OwnedHandle process;
  DWORD id = 0;
  [[nodiscard]] std::optional<DWORD> exit_code(DWORD wait_ms = 0) const {
    if (WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
  // The pair as an ElevatedWorker session (the test keeps a handle to watch the process).
  installation::ElevatedWorker session_part() {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    installation::ElevatedWorker worker;
    worker.process = installation::OwnedHandle(copy);
    worker.pipe.emplace(std::move(pipe));
    return worker;
  }
};

// Waits until the stand-in has opened its end of the pipe.
inline void wait_connected(Peer& peer) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ConnectNamedPipe(peer.pipe.get(), &overlapped) && GetLastError() == ERROR_IO_PENDING) {
    DWORD ignored = 0;
    GetOverlappedResult(peer.pipe.get(), &overlapped, &ignored, TRUE);
  }
  CloseHandle(overlapped.hEvent);
}

// The restricted pipe, then the stand-in in `mode` with the pipe's name and `bytes`;
// with `connected`, once the stand-in has opened the pipe.
inline Peer start_peer(const std::string& mode, const std::string& bytes = "", bool connected = false) {
  Peer peer;
  const std::wstring name = fresh_pipe_name();
  auto pipe = installation::create_restricted_pipe(name, diagnostics::process_identity().value().sid);
  if (!pipe) throw std::runtime_error("cannot create the pipe");
  peer.pipe = std::move(*pipe);
  const std::string hex = hex_of(bytes);
  const StandInProcess started = launch_stand_in(std::wstring(mode.begin(), mode.end()) + L" " + name + L" " +
                                                 std::wstring(hex.begin(), hex.end()) + L" x");
  peer.process = installation::OwnedHandle(started.process);
  peer.id = started.id;
  if (connected) wait_connected(peer);
  return peer;
}

}  // namespace tv::test
