// The hermetic runner of tool probes: each candidate runs in a fresh temporary
// directory, with the user's Python, Node.js and Git settings taken out of its
// environment, its output in a file that is deleted when closed, for at most 5 s.
#include <windows.h>

#include <utility>

#include <chrono>

#include "diagnostics/child_process_win32.hpp"
#include "diagnostics/temporary_names.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "runtime/tool_discovery.hpp"
#include "runtime/tool_probe_rules.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;
using dg::win32::UniqueHandle;

constexpr auto poll_interval = std::chrono::milliseconds(25);
constexpr auto time_limit = std::chrono::seconds(5);

// ".tmp" and six random ASCII letters or digits.
std::optional<std::wstring> temporary_name() {
  const auto letters = dg::win32::random_letters(6);
  if (!letters) return std::nullopt;
  return L".tmp" + *letters;
}

// The child's output: a file that disappears with its last handle.
UniqueHandle create_output_file(const std::wstring& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto name = temporary_name();
    if (!name) return {};
    const std::wstring candidate = join_path(folder, *name);
    HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return UniqueHandle(handle);
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::string trimmed(std::string text) {
  std::size_t begin = 0, end = text.size();
  // Trim whole code points of white space at both ends.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t next = pos;
    const auto c = dg::decode_utf8(text, next);
    if (!c || !dg::is_white_space(*c)) break;
    begin = pos = next;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const auto c = dg::decode_utf8(text, next);
    if (!c || next != end || !dg::is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

namespace {

// A plain pointer: thread-local objects with destructors are unreliable at thread
// exit in some Windows toolchains.
thread_local ToolRunMemo* current_memo = nullptr;

}  // namespace

ToolRunMemo::ToolRunMemo() : previous_(std::exchange(current_memo, this)) {}
ToolRunMemo::~ToolRunMemo() { current_memo = previous_; }
ToolRunMemo* ToolRunMemo::current() { return current_memo; }
ToolRunMemo::Use::Use(ToolRunMemo* memo) : previous_(std::exchange(current_memo, memo)) {}
ToolRunMemo::Use::~Use() { current_memo = previous_; }

namespace {
std::optional<std::string> run_tool_process_once(const std::wstring& executable, const std::vector<std::wstring>& arguments);
}  // namespace

std::optional<std::string> run_tool_process(const std::wstring& executable, const std::vector<std::wstring>& arguments) {
  ToolRunMemo* memo = ToolRunMemo::current();
  if (!memo) return run_tool_process_once(executable, arguments);
  auto key = std::make_pair(executable, arguments);
  {
    std::lock_guard guard(memo->lock);
    if (auto found = memo->runs.find(key); found != memo->runs.end()) return found->second;
  }
  // Not held during the run: the other tools' probes go on meanwhile.
  auto result = run_tool_process_once(executable, arguments);
  std::lock_guard guard(memo->lock);
  memo->runs.emplace(std::move(key), result);
  return result;
}

namespace {

std::optional<std::string> run_tool_process_once(const std::wstring& executable, const std::vector<std::wstring>& arguments) {
  const std::wstring folder = dg::win32::temporary_folder().native();
  if (folder.empty()) return std::nullopt;
  // The run's working directory, removed with whatever the child left in it.
  dg::win32::RandomDirectory directory;
  if (!directory.create(folder, L".tmp")) return std::nullopt;
  UniqueHandle output = create_output_file(folder);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
  if (!output || !null_device) return std::nullopt;

  // Standard error is the input's null device.
  const auto started = dg::win32::start_child_process(
      {.program = executable,
       .arguments = arguments,
       .environment = dg::win32::environment_block(hermetic_removed_variables(), hermetic_set_variables(directory.path())),
       .working_directory = directory.path().c_str(),
       .input = null_device.get(),
       .output = output.get(),
       .error = null_device.get()});
  null_device.reset();
  if (!started) return std::nullopt;
  dg::win32::ChildProcess child(*started);
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD state = WaitForSingleObject(child.process(), static_cast<DWORD>(poll_interval.count()));
    if (state == WAIT_OBJECT_0) break;
    if (state != WAIT_TIMEOUT || std::chrono::steady_clock::now() - begin >= time_limit) {
      child.stop();
      return std::nullopt;
    }
  }
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(child.process(), &exit_code) || exit_code != 0) return std::nullopt;

  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(output.get(), zero, nullptr, FILE_BEGIN)) return std::nullopt;
  std::string bytes(tool_output_limit, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(output.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &got, nullptr))
      return std::nullopt;
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return trimmed(dg::utf8_lossy(bytes));
}

}  // namespace

std::optional<std::wstring> process_path_value() { return dg::win32::environment_variable(L"PATH"); }

}  // namespace tv::runtime
