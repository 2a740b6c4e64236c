// Downloads one component with download_component, for bench/component-download:
//   component_download_bench.exe <url> <bytes> <sha256> <downloads folder>
// Prints the seconds the call took and the process's peak working set in bytes;
// exit code 0 when the file was downloaded and verified, 1 (with the text on
// standard error) otherwise.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "runtime/component_download.hpp"

namespace {
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: component_download_bench <url> <bytes> <sha256> <downloads folder>\n", stderr);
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
  const auto start = std::chrono::steady_clock::now();
  const auto result = tv::runtime::download_component(component, argv[4], "rg", {});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("%.3f %llu\n", elapsed.count(), static_cast<unsigned long long>(memory.PeakWorkingSetSize));
  return 0;
}
