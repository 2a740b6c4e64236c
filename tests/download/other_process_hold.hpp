#pragma once
// Drives file_hold.exe: a second process that holds a file open or locked from the
// moment the constructor returns until the owner ends it (and waits until it is gone).
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace tv::test {

class OtherProcessHold {
 public:
  OtherProcessHold(const wchar_t* mode, const std::filesystem::path& file) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path program = std::filesystem::path(self).parent_path() / L"file_hold.exe";
    const std::filesystem::path marker = file.wstring() + L".held";
    std::filesystem::remove(marker);
    std::wstring command = L"\"" + program.wstring() + L"\" " + mode + L" \"" + file.wstring() + L"\" \"" +
                           marker.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process_))
      throw std::runtime_error("cannot start file_hold");
    CloseHandle(process_.hThread);
    while (!std::filesystem::exists(marker)) {
      if (WaitForSingleObject(process_.hProcess, 5) == WAIT_OBJECT_0) {
        CloseHandle(process_.hProcess);
        throw std::runtime_error("file_hold could not take the file");
      }
    }
    // The marker stays: the holder may still be closing it.
  }
  ~OtherProcessHold() { end(); }
  OtherProcessHold(const OtherProcessHold&) = delete;
  OtherProcessHold& operator=(const OtherProcessHold&) = delete;

  // Ends the holder; its handles are closed once the process is gone.
  void end() {
    if (!process_.hProcess) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
  }

 private:
  PROCESS_INFORMATION process_{};
};

}  // namespace tv::test
