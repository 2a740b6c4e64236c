// Appends records to a log directory in one of two ways and reports the time taken:
//   log_append_bench append_event <log directory> <count> [<start file>]
//   log_append_bench plain <log directory> <count> [<start file>]
// `append_event` goes through the operation log; `plain` opens operations.jsonl by
// its path, writes the same line and closes it, record after record. With a start
// file, the program first creates "<start file>.<process id>.ready" and begins its
// loop once the start file exists (so that two processes start together). Prints "<start seconds> <end seconds> <records written>" on the
// system's monotonic clock, which all processes share.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "diagnostics/event.hpp"
#include "diagnostics/log_file.hpp"

namespace {

using namespace tv::diagnostics;

double seconds_now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A record of the usual size: a command step with a classified failure.
Event record(int i) {
  Event e;
  e.version = "0.1.10";
  e.process_id = GetCurrentProcessId();
  e.timestamp_ms = 1760000000000 + static_cast<std::uint64_t>(i);
  e.operation_id = "qZ3k1vX0bW8mR2tY6uE4oP9aS7dF5gH1jK3lZ0xC8vB";
  e.operation = "companion_list_models";
  e.stage = "models_request";
  e.outcome = "failed";
  e.elapsed_ms = 12;
  e.error_kind = "TimedOut";
  e.os_error = 12002;
  e.completed = static_cast<std::uint64_t>(i);
  return e;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 2;
  const std::wstring mode = argv[1];
  const std::wstring logs = argv[2];
  const int count = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  if ((mode != L"append_event" && mode != L"plain") || count <= 0) return 2;
  const std::wstring file = logs + L"\\operations.jsonl";

  if (argc == 5) {
    const std::wstring ready = std::wstring(argv[4]) + L"." + std::to_wstring(GetCurrentProcessId()) + L".ready";
    CloseHandle(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    while (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES) Sleep(1);
  }

  int written = 0;
  const double start = seconds_now();
  for (int i = 0; i < count; ++i) {
    const Event e = record(i);
    if (mode == L"append_event") {
      if (auto appended = append_event(logs, e)) {
        ++written;
      } else if (written == i) {
        std::fprintf(stderr, "append %d failed: %s (os error %d)\n", i, appended.error().message.c_str(),
                     appended.error().os_code.value_or(0));
      }
      continue;
    }
    const std::string line = serialize_event(e).value() + "\n";
    HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    DWORD done = 0;
    if (WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) && done == line.size()) ++written;
    CloseHandle(handle);
  }
  const double end = seconds_now();
  std::printf("%.6f %.6f %d\n", start, end, written);
  return written == count ? 0 : 1;
}
