// Runs Windows PowerShell and other system programs without a window. Output goes
// to two temporary files whose sizes are watched while the child runs; the child
// is stopped when it writes too much or runs too long. A child of an elevated
// process gets surroundings of our making: a temporary folder that only
// administrators and SYSTEM can write, removed after it, and the system folders as
// its PATH.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "diagnostics/child_process_win32.hpp"
#include "diagnostics/elevated_child_environment.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/process_identity.hpp"
#include "diagnostics/protected_folder_win32.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/system_process.hpp"
#include "diagnostics/system_process_settings.hpp"
#include "diagnostics/system_process_text.hpp"
#include "diagnostics/temporary_names.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds poll_interval{50};
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using win32::UniqueHandle;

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
      const auto random = win32::random_hex(8);
      if (!random) return false;
      const fs::path candidate = directory / (L"tv-system-process-" + *random + suffix);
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

// Starts the child with exactly these three handles inherited; `surroundings` are
// set after the command's own variables and so win over them.
std::expected<PROCESS_INFORMATION, IoError> start_child(const SystemCommand& command,
                                                        const std::vector<std::pair<std::wstring, std::wstring>>& surroundings,
                                                        HANDLE input, HANDLE output, HANDLE error) {
  if (command.program.empty()) return std::unexpected(custom_error(IoErrorKind::InvalidInput, "program name is empty"));
  std::vector<std::pair<std::wstring, std::wstring>> environment = command.environment;
  environment.insert(environment.end(), surroundings.begin(), surroundings.end());
  return win32::start_child_process(
      {.program = command.program.native(),
       .arguments = command.arguments,
       .environment = win32::environment_block({}, environment),
       .working_directory = command.working_directory ? command.working_directory->c_str() : nullptr,
       .input = input,
       .output = output,
       .error = error});
}

// An inheritable duplicate of `file` (same file object, same access).
UniqueHandle inheritable_copy(HANDLE file) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return UniqueHandle();
  return UniqueHandle(copy);
}

// A system directory read into a buffer of 32,768 UTF-16 units; none when the call
// fails or reports a length that does not fit. The Windows directory is always
// GetSystemWindowsDirectoryW's: on a Remote Desktop session host GetWindowsDirectoryW
// may answer a folder of the user's own, which the user can write.
std::optional<fs::path> system_folder(UINT (WINAPI* read)(LPWSTR, UINT)) {
  std::vector<wchar_t> buffer(32768);
  const UINT length = read(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  return fs::path(std::wstring(buffer.data(), length));
}

// A child's temporary folder while it runs elevated: protected, and removed with
// whatever the child left in it once the child has ended.
std::expected<win32::ProtectedFolder, IoError> elevated_temporary_folder() {
  return win32::ProtectedFolder::create(L"tv-elevated-temp-", win32::ProtectedFolderContents::removed,
                                        {.owner_as_read = child_temporary_owner_as_read,
                                         .created = child_temporary_created});
}

}  // namespace

void SystemCommand::set_environment(std::wstring name, std::wstring value) {
  std::erase_if(environment, [&](const auto& entry) { return win32::compare_environment_names(entry.first, name) == 0; });
  environment.emplace_back(std::move(name), std::move(value));
}

SystemCommand powershell_command(std::wstring_view script) {
  SystemCommand command;
  const auto system = system_folder(GetSystemDirectoryW);
  const auto windows = system_folder(GetSystemWindowsDirectoryW);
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

  const fs::path directory = win32::temporary_folder();
  CaptureFile output_file, error_file;
  if (!output_file.create(directory, L".out") || !error_file.create(directory, L".err"))
    return std::unexpected(prepare_failure);

  // Made before the child starts; declared before the child's owner, so that it is
  // removed only once the child has ended.
  std::optional<win32::ProtectedFolder> temporary;
  std::vector<std::pair<std::wstring, std::wstring>> surroundings;
  const auto identity = process_identity();
  if (!identity) {
    log_failure("system_process_identity", identity.error());
    return std::unexpected(prepare_failure);
  }
  if (children_elevated_as_read(identity->elevated)) {
    auto made = elevated_temporary_folder();
    const auto system = system_folder(GetSystemDirectoryW);
    const auto windows = system_folder(GetSystemWindowsDirectoryW);
    if (!made || !system || !windows) {
      log_io_failure("system_process_surroundings",
                     made ? custom_error(IoErrorKind::NotFound, "system folders unreadable") : made.error());
      return std::unexpected(prepare_failure);
    }
    temporary.emplace(std::move(*made));
    surroundings = elevated_child_environment(*system, *windows, temporary->path());
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  // The child writes through copies of the creating handles (no other writer can
  // open the files); the output is read back through new read-only handles.
  UniqueHandle child_output = inheritable_copy(output_file.handle());
  UniqueHandle child_error = inheritable_copy(error_file.handle());
  if (!input || !child_output || !child_error) return std::unexpected(prepare_failure);

  auto started = start_child(command, surroundings, input.get(), child_output.get(), child_error.get());
  // The child holds its own copies now.
  input.reset();
  child_output.reset();
  child_error.reset();
  if (!started) {
    log_io_failure("system_process_spawn", started.error());
    return std::unexpected("无法运行系统检查，请检查应用权限");
  }
  win32::ChildProcess child(*started);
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
    // Until the next look at the sizes; a child that ends meanwhile is seen at once.
    WaitForSingleObject(child.process(), static_cast<DWORD>(poll_interval.count()));
  }
}

}  // namespace tv::diagnostics
