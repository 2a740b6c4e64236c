// The hermetic runner of tool probes: each candidate runs in a fresh temporary
// directory, with the user's Python, Node.js and Git settings taken out of its
// environment, its output in a file that is deleted when closed, for at most 5 s.
#include <windows.h>

#include <utility>
#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "diagnostics/system_process_text.hpp"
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

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) - CSTR_EQUAL;
}

std::wstring_view variable_name(std::wstring_view entry) {
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

std::wstring hermetic_environment(std::wstring_view temporary_directory) {
  std::vector<std::wstring> entries;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (LPWCH entry = block; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  const auto drop = [&](std::wstring_view name) {
    std::erase_if(entries, [&](const std::wstring& entry) { return compare_names(variable_name(entry), name) == 0; });
  };
  for (const auto name : hermetic_removed_variables()) drop(name);
  for (const auto& [name, value] : hermetic_set_variables(temporary_directory)) {
    drop(name);
    entries.push_back(name + L"=" + value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(variable_name(a), variable_name(b)) < 0;
  });
  std::wstring joined;
  for (const auto& entry : entries) {
    joined += entry;
    joined.push_back(L'\0');
  }
  joined.push_back(L'\0');
  return joined;
}

std::optional<std::wstring> temporary_folder() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::nullopt;
  return std::wstring(buffer, length);
}

// ".tmp" and six random ASCII letters or digits.
std::optional<std::wstring> temporary_name() {
  constexpr wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return std::nullopt;
  std::wstring name = L".tmp";
  for (const unsigned char byte : random) name.push_back(alphabet[byte % 62]);
  return name;
}

// The run's working directory, removed with whatever the child left in it.
class RunDirectory {
 public:
  RunDirectory() = default;
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  ~RunDirectory() {
    if (path_.empty()) return;
    // The system may release the ended child's hold on its working directory a
    // moment after the child is gone: the removal is tried again for a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      std::error_code failed;
      std::filesystem::remove_all(std::filesystem::path(path_), failed);
      if (!failed || std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(poll_interval);
    }
  }
  [[nodiscard]] bool create(const std::wstring& folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const auto name = temporary_name();
      if (!name) return false;
      const std::wstring candidate = join_path(folder, *name);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        path_ = candidate;
        return true;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
  }
  [[nodiscard]] const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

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

class Child {
 public:
  explicit Child(const PROCESS_INFORMATION& info) : process_(info.hProcess), thread_(info.hThread) {}
  ~Child() {
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  [[nodiscard]] HANDLE process() const { return process_.get(); }
  void stop() {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  UniqueHandle process_;
  UniqueHandle thread_;
};

std::optional<PROCESS_INFORMATION> start(const std::wstring& executable, const std::vector<std::wstring>& arguments,
                                         const std::wstring& directory, HANDLE input, HANDLE output, HANDLE error) {
  // The error handle is the input's null device, so two handles cover all three.
  HANDLE inherited[] = {input, output};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint64_t> storage((list_size + 7) / 8);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return std::nullopt;
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { DeleteProcThreadAttributeList(list); }
  } delete_list{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr))
    return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  std::wstring line = dg::quote_command_argument(executable);
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line += dg::quote_command_argument(argument);
  }
  std::wstring environment = hermetic_environment(directory);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                      directory.c_str(), &startup.StartupInfo, &info))
    return std::nullopt;
  return info;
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

namespace {
std::optional<std::string> run_tool_process_once(const std::wstring& executable, const std::vector<std::wstring>& arguments);
}  // namespace

std::optional<std::string> run_tool_process(const std::wstring& executable, const std::vector<std::wstring>& arguments) {
  ToolRunMemo* memo = ToolRunMemo::current();
  if (!memo) return run_tool_process_once(executable, arguments);
  auto key = std::make_pair(executable, arguments);
  if (auto found = memo->runs.find(key); found != memo->runs.end()) return found->second;
  auto result = run_tool_process_once(executable, arguments);
  memo->runs.emplace(std::move(key), result);
  return result;
}

namespace {

std::optional<std::string> run_tool_process_once(const std::wstring& executable, const std::vector<std::wstring>& arguments) {
  const auto folder = temporary_folder();
  if (!folder) return std::nullopt;
  RunDirectory directory;
  if (!directory.create(*folder)) return std::nullopt;
  UniqueHandle output = create_output_file(*folder);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
  if (!output || !null_device) return std::nullopt;

  const auto started = start(executable, arguments, directory.path(), null_device.get(), output.get(), null_device.get());
  null_device.reset();
  if (!started) return std::nullopt;
  Child child(*started);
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
