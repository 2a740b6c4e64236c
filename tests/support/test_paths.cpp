/*
 * Returns two directory paths compiled in as macros, and rewrites Unix paths for Wine: "/tmp/a"
 * becomes "Z:\tmp\a".
 */
#include "test_paths.hpp"

namespace tv::test {

std::string source_dir() { return TV_TEST_SOURCE_DIR; }
std::string build_dir() { return TV_TEST_BUILD_DIR; }

std::filesystem::path from_unix(const std::string& unix_path) {
  std::string windows = "Z:" + unix_path;
  for (auto& c : windows)
    if (c == '/') c = '\\';
  return std::filesystem::path(windows);
}

}  // namespace tv::test
