// Downloads one component with download_component, for bench/component-download:
//   component_download_bench.exe <url> <bytes> <sha256> <downloads folder> [timing file]
// Prints the seconds the call took and the process's peak working set in bytes;
// with a timing file, also appends to it the seconds of the body read (from the
// first progress report, made just before the first read, to the last, made once
// the last byte is written) and the bytes it moved. Exit code 0 when the file was
// downloaded and verified, 1 (with the text on standard error) otherwise.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "runtime/component_download.hpp"

namespace {
using Clock = std::chrono::steady_clock;

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: component_download_bench <url> <bytes> <sha256> <downloads folder> [timing file]\n", stderr);
    return 2;
  }
  tv::download::Component component;
  component.id = "bench";
  component.version = "1";
  component.platform = "windows";
  component.architecture = "x86_64";
  component.url = narrow(argv[1]);
  component.bytes = std::wcstoull(argv[2], nullptr, 10);
  component.sha256 = narrow(argv[3]);
  std::optional<std::pair<Clock::time_point, std::uint64_t>> first;
  std::pair<Clock::time_point, std::uint64_t> last;
  const tv::download::ByteProgress progress = [&](std::string_view, std::string_view, std::uint64_t completed,
                                                  std::uint64_t) {
    last = {Clock::now(), completed};
    if (!first) first = last;
  };
  const auto start = Clock::now();
  const auto result = tv::runtime::download_component(component, argv[4], "rg", progress);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  if (argc == 6 && first) {
    FILE* timing = _wfopen(argv[5], L"a");
    if (!timing) return 1;
    std::fprintf(timing, "%.6f %llu\n", std::chrono::duration<double>(last.first - first->first).count(),
                 static_cast<unsigned long long>(last.second - first->second));
    std::fclose(timing);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("%.3f %llu\n", elapsed.count(), static_cast<unsigned long long>(memory.PeakWorkingSetSize));
  return 0;
}
