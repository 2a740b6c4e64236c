// Writing diagnostics.json twice around the reveal, and the reveal itself: the
// file shown selected in the file manager from a short-lived COM thread.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <variant>

#include "atomic/atomic_write.hpp"
#include "diagnostics/diagnostics_export.hpp"
#include "diagnostics/export_test_seam.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_log.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"

extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace win32;

struct StepFailure {
  std::string_view stage;
  IoError error;
};

IoError invalid_input() { return custom_error(IoErrorKind::InvalidInput, "invalid reveal path"); }

// Absolute, named exactly diagnostics.json, no "." or "..", and every level from
// the root down a plain entry: directories above, a file at the end.
std::optional<StepFailure> validate_reveal_path(const std::wstring& path) {
  constexpr std::string_view step = "file_manager_validate_path";
  const WindowsPath split = split_windows_path(path);
  if (!split.is_absolute() || !split.has_only_names() || split.components.empty() ||
      split.components.back().text != utf8_to_utf16_lossy(diagnostics_file_name))
    return StepFailure{step, invalid_input()};
  const std::vector<std::wstring> levels = windows_path_levels(path);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto entry = entry_metadata(levels[i]);
    if (!entry) return StepFailure{step, os_error(static_cast<std::int32_t>(entry.error()))};
    const DWORD attributes = entry->dwFileAttributes;
    const bool last = i + 1 == levels.size();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return StepFailure{step, invalid_input()};
    if (!last && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return StepFailure{step, invalid_input()};
    if (last && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return StepFailure{step, invalid_input()};
  }
  return std::nullopt;
}

// The thread's body: its own apartment, the path parsed into an item list, the
// folder opened with the item selected.
std::optional<StepFailure> reveal_diagnostics_thread(const std::wstring& shell_path) {
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(initialized)) return StepFailure{"file_manager_com_initialize", os_error(initialized)};
  std::optional<StepFailure> failure;
  PIDLIST_ABSOLUTE items = nullptr;
  const HRESULT parsed = SHParseDisplayName(shell_path.c_str(), nullptr, &items, 0, nullptr);
  if (FAILED(parsed)) {
    failure = StepFailure{"file_manager_parse_path", os_error(parsed)};
  } else if (items == nullptr) {
    failure = StepFailure{"file_manager_parse_path", custom_error(IoErrorKind::Other, "no item list")};
  } else {
    const HRESULT opened = SHOpenFolderAndSelectItems(items, 0, nullptr, 0);
    if (FAILED(opened)) failure = StepFailure{"file_manager_select_file", os_error(opened)};
  }
  if (items != nullptr) CoTaskMemFree(items);
  CoUninitialize();
  return failure;
}

// How long the export waits for the reveal thread. The file is written by then;
// a file manager that never answers must not hold the export, nor the page's
// action, for ever.
constexpr DWORD reveal_wait_limit_ms = 5000;

// What the reveal thread is given and what it leaves, owned by the export and the
// thread together: a thread the export stopped waiting for ends on its own later.
struct RevealThread {
  std::wstring shell_path;
  std::optional<StepFailure> result;
  bool returned = false;  // false: the body ended abnormally
};

DWORD WINAPI reveal_thread_main(void* parameter) {
  const std::unique_ptr<std::shared_ptr<RevealThread>> share(static_cast<std::shared_ptr<RevealThread>*>(parameter));
  RevealThread& state = **share;
  SetThreadDescription(GetCurrentThread(), L"reveal-diagnostics");
  bool held = false;
  try {
    held = export_test_seam::reveal_body_was_held();
    if (!held) state.result = reveal_diagnostics_thread(state.shell_path);
    state.returned = true;
  } catch (...) {
    // An escaped exception is an abnormal end of the thread.
  }
  if (held) export_test_seam::held_reveal_ended(state.shell_path);
  return 0;
}

std::optional<StepFailure> reveal_steps(const fs::path& path) {
  if (auto failure = validate_reveal_path(path.native())) return failure;
  auto shell_path = shell_display_path(path.native());
  if (!shell_path) return StepFailure{"file_manager_normalize_path", invalid_input()};
  // A Win32 thread rather than std::thread: a failed start then carries the
  // Windows error code, where the C++ library reports only an errno value.
  const auto state = std::make_shared<RevealThread>(RevealThread{std::move(*shell_path)});
  auto share = std::make_unique<std::shared_ptr<RevealThread>>(state);
  HANDLE started = nullptr;
  if (const auto refused = export_test_seam::thread_start_failure())
    SetLastError(*refused);
  else
    started = CreateThread(nullptr, 0, reveal_thread_main, share.get(), 0, nullptr);
  if (started == nullptr)
    return StepFailure{"file_manager_spawn_thread", os_error(static_cast<std::int32_t>(GetLastError()))};
  (void)share.release();  // the thread's now
  const UniqueHandle thread(started);
  const DWORD waited =
      WaitForSingleObject(thread.get(), export_test_seam::reveal_wait_unbounded() ? INFINITE : reveal_wait_limit_ms);
  if (waited == WAIT_TIMEOUT)
    return StepFailure{"file_manager_wait_thread", custom_error(IoErrorKind::TimedOut, "file manager did not answer")};
  if (waited != WAIT_OBJECT_0)
    return StepFailure{"file_manager_wait_thread", os_error(static_cast<std::int32_t>(GetLastError()))};
  if (!state->returned)
    return StepFailure{"file_manager_join_thread", custom_error(IoErrorKind::Other, "reveal thread ended")};
  return state->result;
}

// The failure sentence names the file only: the page shows it, and the full path
// would carry the user's folder names. The log gets the failure's class and a
// record with the file's facts and system code.
std::expected<void, std::string> write_document(const fs::path& target, const std::string& text, std::string_view stage) {
  auto written = atomic::atomic_write(target, text, false, [](auto&&...) {});
  if (written) return {};
  log_failure(stage, atomic::atomic_write_error_text(written.error()));
  emit_event(atomic_write_failure_event(stage, target, written.error()));
  atomic::AtomicWriteError shown = written.error();
  if (auto* failed = std::get_if<atomic::AtomicWriteError::FailedStage>(&shown.detail)) failed->path = target.filename();
  return std::unexpected(atomic::atomic_write_error_text(shown));
}

}  // namespace

RevealResult reveal_diagnostics_file(const fs::path& path) {
  log_stage(reveal_stage, "started");
  std::optional<StepFailure> failure;
  try {
    failure = reveal_steps(path);
  } catch (const std::exception&) {
    failure = StepFailure{"file_manager_join_thread", custom_error(IoErrorKind::Other, "reveal failed")};
  }
  if (!failure) {
    log_stage(reveal_stage, "completed");
    return reveal_success();
  }
  log_io_failure(failure->stage, failure->error);
  return reveal_failure(failure->stage, failure->error);
}

std::expected<DiagnosticsExport, std::string> export_diagnostics(const fs::path& data_directory,
                                                                 const std::optional<fs::path>& codex_home,
                                                                 nlohmann::json document) {
  const fs::path target = data_directory / utf8_to_utf16_lossy(diagnostics_file_name);
  log_stage("diagnostics_export_write", "started");
  document["diagnostics"] = diagnostics_snapshot(data_directory, codex_home);
  document["file_manager"] = reveal_pending_value();
  const auto first = pretty_document(document);
  if (!first) return std::unexpected(std::string(text_document_unwritable));
  if (auto written = write_document(target, *first, "diagnostics_export_write"); !written)
    return std::unexpected(written.error());
  log_stage("diagnostics_export_write", "completed");

  const RevealResult reveal = reveal_diagnostics_file(target);
  nlohmann::json reveal_value;
  try {
    reveal_value = reveal_result_to_value(reveal);
  } catch (const std::exception&) {
    return std::unexpected(std::string(text_reveal_unwritable));
  }
  document["file_manager"] = std::move(reveal_value);
  document["diagnostics"] = diagnostics_snapshot(data_directory, codex_home);
  const auto second = pretty_document(document);
  if (!second) return std::unexpected(std::string(text_document_unwritable));
  DiagnosticsExport result;
  result.path = target.native();
  result.revealed = reveal.selected;
  result.reveal_error = reveal_error_text(reveal);
  if (write_document(target, *second, "diagnostics_export_finalize")) {
    log_stage("diagnostics_export_finalize", "completed");
  } else {
    result.export_warning = std::string(export_warning_text);
  }
  return result;
}

}  // namespace tv::diagnostics
