#pragma once
// Starting a child process without a window: its environment block, its start with
// only the given standard handles inherited, and an owner that stops a child still
// running when the owner goes.
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/io_error.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics::win32 {

// Compares environment variable names without regard to case, as Windows does:
// negative, zero or positive.
[[nodiscard]] int compare_environment_names(std::wstring_view a, std::wstring_view b);

// This process's environment with the `removed` variables taken out and the `set`
// ones set or replaced, sorted by name as Windows expects, as a Unicode block.
[[nodiscard]] std::wstring environment_block(const std::vector<std::wstring_view>& removed,
                                             const std::vector<std::pair<std::wstring, std::wstring>>& set);

// What a child is started with. The standard handles must be inheritable; they are
// the only handles the child inherits. No working directory: this process's.
struct ChildStart {
  std::wstring program;
  std::vector<std::wstring> arguments;
  std::wstring environment;  // a block from environment_block
  const wchar_t* working_directory = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Starts the child without a window; its command line quotes every argument.
[[nodiscard]] std::expected<PROCESS_INFORMATION, IoError> start_child_process(ChildStart start);

// The child's process and thread handles; a child still running when its owner goes
// is stopped first, so that no child outlives the run that started it.
class ChildProcess {
 public:
  explicit ChildProcess(const PROCESS_INFORMATION& info) : process_(info.hProcess), thread_(info.hThread) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) stop();
  }
  [[nodiscard]] HANDLE process() const { return process_.get(); }
  void stop() {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  UniqueHandle process_;
  UniqueHandle thread_;
};

}  // namespace tv::diagnostics::win32
