// Verifies one file against a size and digest with verify_downloaded_file, for
// bench/verify-sha256:
//   verify_file_bench.exe <file> <bytes> <sha256>
// Prints the seconds the verification took; exit code 0 when the file matched,
// 1 (with the text on standard error) otherwise.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "download/download_files.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: verify_file_bench <file> <bytes> <sha256>\n", stderr);
    return 2;
  }
  tv::download::Component entry;
  entry.bytes = std::wcstoull(argv[2], nullptr, 10);
  for (const wchar_t* c = argv[3]; *c; ++c) entry.sha256 += static_cast<char>(*c);
  const auto start = std::chrono::steady_clock::now();
  const auto result = tv::download::verify_downloaded_file(argv[1], entry);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%.3f\n", elapsed.count());
  return 0;
}
