// Extracts one archive with extract_component_archive, for bench/archive-extract:
//   archive_extract_bench.exe <archive> <target directory>
// The limit is the product's largest (8 GiB). Exit code 0 on success; on failure
// the text goes to standard error and the exit code is 1.
#include <windows.h>

#include <cstdio>

#include "download/archive_extract.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: archive_extract_bench <archive> <target>\n", stderr);
    return 2;
  }
  const auto result = tv::download::extract_component_archive(argv[1], argv[2], std::uint64_t{8} << 30);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
