// Runs Windows PowerShell and other system programs without a window. Output goes
// to two temporary files whose sizes are watched while the child runs; the child
// is stopped when it writes too much or runs too long.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "diagnostics/log.hpp"
#include "diagnostics/process_identity.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/system_process.hpp"
#include "diagnostics/system_process_text.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds poll_interval{50};
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using win32::UniqueHandle;

// Case-insensitive comparison of environment variable names, as Windows does.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) - CSTR_EQUAL;
}

std::wstring_view variable_name(std::wstring_view entry) {
  // Names such as "=C:" begin with '='; the separator is the next one.
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// This process's environment with the command's variables set or replaced, sorted
// by name as Windows expects, as a Unicode environment block.
std::wstring environment_block(const SystemCommand& command) {
  std::vector<std::wstring> entries;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (LPWCH entry = block; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : command.environment) {
    std::erase_if(entries, [&](const std::wstring& entry) { return compare_names(variable_name(entry), name) == 0; });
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

std::wstring command_line(const SystemCommand& command) {
  std::wstring line = quote_command_argument(command.program.native());
  for (const auto& argument : command.arguments) {
    line.push_back(L' ');
    line += quote_command_argument(argument);
  }
  return line;
}

fs::path temporary_directory() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  return fs::path(std::wstring(buffer, length));
}

// An output file of one run: created new under a random name, deleted at the end.
class CaptureFile {
 public:
  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() {
    handle_.reset();
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  // The file admits only SYSTEM and the current user, and while it is open no one
  // else can open it for writing: an elevated run's output lies in the user's
  // temporary folder, and a forged marker word must not be possible there.
  [[nodiscard]] bool create(const fs::path& directory, const wchar_t* suffix) {
    if (directory.empty()) return false;
    const auto identity = process_identity();
    if (!identity) return false;
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;" + utf8_to_utf16_lossy(identity->sid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return false;
    struct Free {
      PSECURITY_DESCRIPTOR descriptor;
      ~Free() { LocalFree(descriptor); }
    } free_descriptor{descriptor};
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned char random[8];
      if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
      std::wstring name = L"tv-system-process-";
      for (const unsigned char byte : random) {
        constexpr wchar_t digits[] = L"0123456789abcdef";
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 15]);
      }
      const fs::path candidate = directory / (name + suffix);
      // Delete sharing stays: the output is read back through this handle's file,
      // never by name, so a renamed or deleted name changes nothing read.
      HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  &attributes, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        path_ = candidate;
        handle_ = UniqueHandle(handle);
        return true;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
  }

  [[nodiscard]] HANDLE handle() const { return handle_.get(); }

 private:
  fs::path path_;
  UniqueHandle handle_;
};

// A second, independent handle of the same file, positioned at its start.
UniqueHandle reopen(HANDLE file, DWORD access) { return UniqueHandle(ReOpenFile(file, access, share_all, 0)); }

// Over the cap, or its size unreadable.
bool over_cap(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return true;
  return static_cast<std::uint64_t>(size.QuadPart) > process_output_cap;
}

// Reads back one captured output file of a finished child.
std::expected<std::string, std::string> read_process_output(HANDLE file) {
  const std::string failure = "无法读取系统检查结果";
  UniqueHandle reader = reopen(file, GENERIC_READ);
  if (!reader) return std::unexpected(failure);
  std::string bytes(process_output_read_limit, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(reader.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &got, nullptr))
      return std::unexpected(failure);
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return clean_process_output(bytes);
}

// The child's process and thread handles; a child still running when its owner
// goes is stopped first, so that no child outlives a run.
class Child {
 public:
  explicit Child(const PROCESS_INFORMATION& info) : process_(info.hProcess), thread_(info.hThread) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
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

// Starts the child with exactly these three handles inherited.
std::expected<PROCESS_INFORMATION, IoError> start_child(const SystemCommand& command, HANDLE input, HANDLE output,
                                                        HANDLE error) {
  if (command.program.empty()) return std::unexpected(custom_error(IoErrorKind::InvalidInput, "program name is empty"));
  HANDLE inherited[] = {input, output, error};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint64_t> list_storage((list_size + 7) / 8);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
    return std::unexpected(win32::last_error());
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { DeleteProcThreadAttributeList(list); }
  } delete_list{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr))
    return std::unexpected(win32::last_error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  std::wstring line = command_line(command);
  std::wstring environment = environment_block(command);
  const wchar_t* directory = command.working_directory ? command.working_directory->c_str() : nullptr;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                      directory, &startup.StartupInfo, &info))
    return std::unexpected(win32::last_error());
  return info;
}

// An inheritable duplicate of `file` (same file object, same access).
UniqueHandle inheritable_copy(HANDLE file) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return UniqueHandle();
  return UniqueHandle(copy);
}

// A system directory read into a buffer of 32,768 UTF-16 units; none when the call
// fails or reports a length that does not fit.
std::optional<fs::path> system_folder(UINT (WINAPI* read)(LPWSTR, UINT)) {
  std::vector<wchar_t> buffer(32768);
  const UINT length = read(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  return fs::path(std::wstring(buffer.data(), length));
}

}  // namespace

void SystemCommand::set_environment(std::wstring name, std::wstring value) {
  std::erase_if(environment, [&](const auto& entry) { return compare_names(entry.first, name) == 0; });
  environment.emplace_back(std::move(name), std::move(value));
}

SystemCommand powershell_command(std::wstring_view script) {
  SystemCommand command;
  const auto system = system_folder(GetSystemDirectoryW);
  const auto windows = system_folder(GetWindowsDirectoryW);
  if (system && windows) {
    const fs::path shell_folder = *system / L"WindowsPowerShell" / L"v1.0";
    command.program = shell_folder / L"powershell.exe";
    command.working_directory = *system;
    command.set_environment(L"PSModulePath", (shell_folder / L"Modules").native());
    command.set_environment(L"SystemRoot", windows->native());
    command.set_environment(L"WINDIR", windows->native());
  }
  const std::string encoded = encode_powershell_script(std::u16string(script.begin(), script.end()));
  command.arguments = {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-EncodedCommand",
                       std::wstring(encoded.begin(), encoded.end())};
  return command;
}

std::expected<ProcessOutput, std::string> system_process(const SystemCommand& command, std::chrono::seconds time_limit) {
  log_stage("system_process", "started");
  const std::string prepare_failure = "无法准备系统检查";

  const fs::path directory = temporary_directory();
  CaptureFile output_file, error_file;
  if (!output_file.create(directory, L".out") || !error_file.create(directory, L".err"))
    return std::unexpected(prepare_failure);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  // The child writes through copies of the creating handles (no other writer can
  // open the files); the output is read back through new read-only handles.
  UniqueHandle child_output = inheritable_copy(output_file.handle());
  UniqueHandle child_error = inheritable_copy(error_file.handle());
  if (!input || !child_output || !child_error) return std::unexpected(prepare_failure);

  auto started = start_child(command, input.get(), child_output.get(), child_error.get());
  // The child holds its own copies now.
  input.reset();
  child_output.reset();
  child_error.reset();
  if (!started) {
    log_io_failure("system_process_spawn", started.error());
    return std::unexpected("无法运行系统检查，请检查应用权限");
  }
  Child child(*started);
  const auto start = std::chrono::steady_clock::now();

  for (;;) {
    // Sizes first: a child that overran the cap and ended since the last look
    // still counts as overrunning.
    if (over_cap(output_file.handle()) || over_cap(error_file.handle())) {
      child.stop();
      log_stage("system_process", "output_limit");
      return std::unexpected("系统检查输出异常，已停止");
    }
    const DWORD state = WaitForSingleObject(child.process(), 0);
    DWORD exit_code = 0;
    if (state == WAIT_OBJECT_0 && GetExitCodeProcess(child.process(), &exit_code)) {
      const auto code = static_cast<std::int32_t>(exit_code);
      log_process_exit("system_process", code, code == 0);
      auto stdout_text = read_process_output(output_file.handle());
      if (!stdout_text) return std::unexpected(stdout_text.error());
      auto stderr_text = read_process_output(error_file.handle());
      if (!stderr_text) return std::unexpected(stderr_text.error());
      return ProcessOutput{std::move(*stdout_text), std::move(*stderr_text), code == 0};
    }
    if (state != WAIT_TIMEOUT || std::chrono::steady_clock::now() - start >= time_limit) {
      child.stop();
      log_stage("system_process", "timeout");
      return std::unexpected("系统检查超时，请重试");
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace tv::diagnostics
