// The test build's installation settings, linked in place of the product's
// (src/installation/installation_settings.cpp). Read from the environment:
//   TV_TEST_HANDSHAKE_MS, TV_TEST_WORKER_IDLE_MS, TV_TEST_DEPLOY_REPLY_MS,
//   TV_TEST_SAVE_REPLY_MS, TV_TEST_SAVE_GRACE_MS   shorter limits (else the product's)
//   TV_TEST_APPLICATION_UNELEVATED=1                the application reads as not elevated
//                                                    (every Wine process is elevated)
//   TV_TEST_USER_DENIED_PATH=<path>                the user's access check of that file or
//                                                    directory says no (Wine denies nothing)
//   TV_TEST_USER_HIGH_LABEL_PATH=<path>            that file or directory carries a high
//                                                    integrity label: the user's check says no
//                                                    when it reads the label (Wine keeps none)
//   TV_TEST_PARENT_SID=<sid>                       the worker's parent reads as that user
//                                                    (every Wine process is the same user)
//   TV_TEST_WORKER_SILENT=1                        the worker never greets: it waits, pipe
//                                                    open, until it is ended
//   TV_TEST_SAVE_PAUSE_DIR=<folder>                a save stops before its first enable
//                                                    step, writes <folder>\paused and goes
//                                                    on once <folder>\resume exists
// In-process tests also set a hook for the points between a handler's check and its
// use (test_installation_settings.hpp).
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/windows_path.hpp"
#include "installation/installation_settings.hpp"
#include "test_installation_settings.hpp"

namespace tv::installation {
namespace {

using namespace std::chrono_literals;

std::wstring setting(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::chrono::milliseconds limit(const wchar_t* name, std::chrono::milliseconds product) {
  const auto value = setting(name);
  return value.empty() ? product : std::chrono::milliseconds(std::stoll(value));
}

}  // namespace

std::chrono::milliseconds handshake_limit() { return limit(L"TV_TEST_HANDSHAKE_MS", 90s); }
std::chrono::milliseconds worker_idle_limit() { return limit(L"TV_TEST_WORKER_IDLE_MS", 3600s); }
std::chrono::milliseconds deploy_reply_limit() { return limit(L"TV_TEST_DEPLOY_REPLY_MS", 1800s); }
std::chrono::milliseconds save_reply_limit() { return limit(L"TV_TEST_SAVE_REPLY_MS", 120s); }
std::chrono::milliseconds save_exit_grace() { return limit(L"TV_TEST_SAVE_GRACE_MS", 60s); }

bool application_reads_elevated(bool token_elevated) {
  return token_elevated && setting(L"TV_TEST_APPLICATION_UNELEVATED") != L"1";
}

std::optional<bool> user_access_override(std::wstring_view path, unsigned long security_information) {
  const auto denied = setting(L"TV_TEST_USER_DENIED_PATH");
  if (!denied.empty() && diagnostics::windows_paths_equal(denied, path)) return false;
  const auto labelled = setting(L"TV_TEST_USER_HIGH_LABEL_PATH");
  if (!labelled.empty() && diagnostics::windows_paths_equal(labelled, path) &&
      (security_information & LABEL_SECURITY_INFORMATION) != 0)
    return false;
  return std::nullopt;
}

std::string worker_parent_sid_as_read(std::string token_sid) {
  const auto sid = setting(L"TV_TEST_PARENT_SID");
  return sid.empty() ? token_sid : std::string(sid.begin(), sid.end());
}

namespace {
std::mutex hook_lock;
std::function<bool(std::string_view, std::wstring_view)> checked_item_hook;

bool checked_item_reached(std::string_view point, std::wstring_view item) {
  std::function<bool(std::string_view, std::wstring_view)> hook;
  {
    std::lock_guard guard(hook_lock);
    hook = checked_item_hook;
  }
  return hook ? hook(point, item) : true;
}
}  // namespace

void path_item_checked(std::string_view point, std::wstring_view item) {
  static_cast<void>(checked_item_reached(point, item));
}
bool recheck_may_pass(std::string_view point, std::wstring_view item) { return checked_item_reached(point, item); }

void before_worker_greeting() {
  if (setting(L"TV_TEST_WORKER_SILENT") == L"1") Sleep(INFINITE);
}

void save_event_observed(const diagnostics::Event& event) {
  static bool paused = false;
  const auto folder = setting(L"TV_TEST_SAVE_PAUSE_DIR");
  if (folder.empty() || paused || event.stage != "启用新配置" || event.outcome != "started") return;
  paused = true;
  const std::wstring marker = folder + L"\\paused";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  const std::wstring resume = folder + L"\\resume";
  while (GetFileAttributesW(resume.c_str()) == INVALID_FILE_ATTRIBUTES) std::this_thread::sleep_for(20ms);
}

}  // namespace tv::installation

namespace tv::test {

void set_checked_item_hook(std::function<bool(std::string_view point, std::wstring_view item)> hook) {
  std::lock_guard guard(installation::hook_lock);
  installation::checked_item_hook = std::move(hook);
}

}  // namespace tv::test
