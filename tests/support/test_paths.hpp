#pragma once
// Where the tests find the project's files, and Unix paths as Wine shows them.
#include <filesystem>
#include <string>

namespace tv::test {

// The source tree and the build tree, as Unix paths fixed when the tests were built.
[[nodiscard]] std::string source_dir();
[[nodiscard]] std::string build_dir();

// A Unix path as a Windows program under Wine sees it (drive Z: maps the root).
[[nodiscard]] std::filesystem::path from_unix(const std::string& unix_path);

}  // namespace tv::test
