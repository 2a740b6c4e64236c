// The launch of the official app: the registration is looked up once more, then a
// thread of its own asks the application activation manager to start the app by
// its application user model id.
#include <windows.h>
#include <shobjidl.h>
#if defined(__MINGW32__)
// mingw-w64's headers lack the declaration; its import library has the function.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
#endif

#include <exception>
#include <system_error>
#include <thread>

#include "diagnostics/log.hpp"
#include "windows_activation/activation.hpp"
#include "windows_activation/activation_manager_win32.hpp"
#include "windows_app/official_package.hpp"

namespace tv::windows_activation {
namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

std::unexpected<std::string> hresult_failure(std::string_view stage, HRESULT result) {
  diagnostics::log_io_failure(stage, diagnostics::os_error(static_cast<std::int32_t>(result)));
  return std::unexpected(activation_failure_text(stage, static_cast<std::int32_t>(result)));
}

// Leaves the apartment when the thread's body returns, whatever path it took.
struct ApartmentGuard {
  ~ApartmentGuard() { uninitialize_activation_apartment(); }
};

struct ManagerGuard {
  IApplicationActivationManager* manager = nullptr;
  ~ManagerGuard() {
    if (manager != nullptr) manager->Release();
  }
};

}  // namespace

std::expected<std::uint32_t, std::string> activate_official_app() {
  if (const HRESULT result = initialize_activation_apartment(); FAILED(result))
    return hresult_failure("official_app_com_initialize", result);
  ApartmentGuard apartment;
  ManagerGuard owner;
  if (const HRESULT result = create_activation_manager(&owner.manager); FAILED(result))
    return hresult_failure("official_app_activation_manager", result);
  if (owner.manager == nullptr) return fail("Windows 返回了空的应用激活接口");
  const std::wstring aumid(official_aumid);
  DWORD process_id = 0;
  if (const HRESULT result = owner.manager->ActivateApplication(aumid.c_str(), nullptr, AO_NONE, &process_id); FAILED(result))
    return hresult_failure("official_app_activate_aumid", result);
  if (process_id == 0) return fail("Windows 应用激活未返回有效进程，请导出诊断日志");
  diagnostics::log_stage("official_app_activation", "completed");
  return static_cast<std::uint32_t>(process_id);
}

std::expected<std::uint32_t, std::string> official_app_activation() {
  diagnostics::log_stage("official_app_activation", "started");
  std::expected<std::uint32_t, std::string> result = fail("");
  bool returned = false;
  std::thread thread;
  try {
    thread = std::thread([&result, &returned] {
      SetThreadDescription(GetCurrentThread(), L"codex-msix-activation");
      try {
        result = activate_official_app();
        returned = true;
      } catch (...) {
        // An escaped exception is an abnormal end of the thread, told apart below.
      }
    });
  } catch (const std::system_error& error) {
    diagnostics::log_io_failure("official_app_activation_thread",
                                diagnostics::custom_error(diagnostics::IoErrorKind::Other, error.what()));
    return fail("无法创建官方应用激活线程");
  }
  thread.join();
  if (!returned) return fail("官方应用激活线程异常，请导出诊断日志");
  return result;
}

std::expected<std::uint32_t, std::string> launch_official_app(const std::filesystem::path& expected_path) {
  auto found = windows_app::find_official_executable();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->has_value()) return fail("未找到当前用户注册的官方 Codex 包，请先安装");
  if (!windows_app::same_app_path(**found, expected_path)) return fail("官方应用注册位置已变化，请重新检查后启动");
  return official_app_activation();
}

}  // namespace tv::windows_activation
