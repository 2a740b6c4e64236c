// Whether the official app runs in the user's session: PowerShell lists the
// session's processes of the executable's name at the registered path, then each
// one is checked natively for its image path and its package family.
#include <windows.h>
#if defined(__MINGW32__)
// mingw-w64's headers lack appmodel.h; its import library has the function.
extern "C" __declspec(dllimport) LONG WINAPI GetPackageFamilyName(HANDLE process, UINT32* length, PWSTR name);
#else
#include <appmodel.h>
#endif

#include <chrono>

#include "diagnostics/log.hpp"
#include "diagnostics/system_process.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "windows_activation/activation.hpp"
#include "windows_app/official_package.hpp"

namespace tv::windows_activation {
namespace {

// A process that has exited between listing and reading is skipped; one that still
// runs but cannot be read (an elevated one) fails the whole check.
constexpr std::wstring_view process_script = LR"PS($ErrorActionPreference='Stop'
$session = (Get-Process -Id $PID -ErrorAction Stop).SessionId
$expected = [IO.Path]::GetFullPath($env:TESSARIN_INSPECT_APP_PATH)
$ids = @()
foreach ($p in @(Get-Process -ErrorAction Stop | Where-Object { $_.ProcessName -eq $env:TESSARIN_INSPECT_APP_NAME -and $_.SessionId -eq $session })) {
  try {
    $file = $p.MainModule.FileName
    if ([string]::IsNullOrWhiteSpace($file)) { throw 'Process path unavailable' }
    if ([string]::Equals([IO.Path]::GetFullPath($file), $expected, [StringComparison]::OrdinalIgnoreCase)) { $ids += [uint32]$p.Id }
  } catch {
    $p.Refresh()
    if ($p.HasExited) { continue }
    throw 'Process identity unavailable'
  }
}
ConvertTo-Json -InputObject $ids -Compress
)PS";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// The script only narrows down candidates by name, session and path; the native check of each id
// decides. True comes from the first match, false means the list was empty or every listed process
// was checked and rejected, and an error means the question stayed open, so a caller must not read
// it as "not running".
std::expected<bool, std::string> official_app_running(const std::filesystem::path& expected_path) {
  using namespace std::chrono_literals;
  const auto name = app_process_name(expected_path.native());
  if (!name) return fail(std::string(text_app_name_invalid));
  diagnostics::SystemCommand command = diagnostics::powershell_command(process_script);
  // The name and path reach the script as environment variables that it reads through $env:, so
  // quotes, spaces or a dollar sign in the path are plain data and need no escaping in the script
  // text.
  command.set_environment(L"TESSARIN_INSPECT_APP_NAME", *name);
  command.set_environment(L"TESSARIN_INSPECT_APP_PATH", expected_path.native());
  const auto output = diagnostics::system_process(command, 20s);
  if (!output) return fail(output.error());
  if (!output->success) return fail(std::string(text_process_check_failed));
  const auto ids = parse_process_ids(output->stdout_text);
  if (!ids) return fail(ids.error());
  // An error ends the loop at once, even if a later id would have matched. With two ids where the
  // first has exited and the second is the app, the first gives false, the loop goes on and the
  // second gives true.
  for (const std::uint32_t id : *ids) {
    auto official = is_official_app_process(id, expected_path, official_family);
    if (!official) return official;
    if (*official) return true;
  }
  return false;
}

std::expected<bool, std::string> is_official_app_process(std::uint32_t process_id, const std::filesystem::path& expected_path,
                                                         std::string_view expected_family) {
  // Limited query access is enough for both queries below. They share this one handle, which stays
  // tied to the same process even if it exits, so path and family cannot come from two processes
  // that had the same id in turn.
  diagnostics::win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    // Read before the logging call, which could overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) return false;  // the process is gone
    diagnostics::log_io_failure("official_app_process_open", diagnostics::os_error(static_cast<std::int32_t>(error)));
    return fail("无法检查官方应用进程身份（系统错误 " + std::to_string(error) + "）");
  }
  // Windows extended paths reach about 32767 characters, so this buffer leaves room for the
  // longest one and its terminator. The length goes in as the buffer's size and comes back as the
  // characters written, without the terminator.
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
    diagnostics::log_io_failure("official_app_process_path", diagnostics::os_error(static_cast<std::int32_t>(GetLastError())));
    return fail("无法确认官方应用进程路径");
  }
  // Without this cut the unused zero characters would stay part of the path and the comparison
  // would fail for every process.
  image.resize(length);
  if (!windows_app::same_app_path(std::filesystem::path(image), expected_path)) return false;

  wchar_t family[256];
  UINT32 family_length = 256;
  const LONG result = GetPackageFamilyName(process.get(), &family_length, family);
  // A program without package identity at the expected path is an ordinary "no", not a failed
  // check.
  if (result == APPMODEL_ERROR_NO_PACKAGE) return false;
  if (result != ERROR_SUCCESS) {
    diagnostics::log_io_failure("official_app_process_package", diagnostics::os_error(static_cast<std::int32_t>(result)));
    return fail("无法确认官方应用的包身份（系统错误 " + std::to_string(result) + "）");
  }
  // The returned length counts the terminating null, so a 10-character family comes back as 11 and
  // the view takes 10. The zero case is kept apart because the subtraction is unsigned and would
  // wrap.
  const std::wstring_view name(family, family_length > 0 ? family_length - 1 : 0);
  // Checked before the lossy conversion, which would otherwise replace broken units and hide them
  // from the comparison.
  if (!diagnostics::valid_utf16(name)) return fail("应用包身份编码无效");
  return diagnostics::utf16_to_utf8_lossy(name) == expected_family;
}

}  // namespace tv::windows_activation
