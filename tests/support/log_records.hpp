#pragma once
// Reading an operation log back in tests: every line that reads as a whole record.
// Header-only, so the test support library needs no link to the diagnostics code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/event.hpp"
#include "scratch_dir.hpp"

namespace tv::test {

// A missing file has no records; lines that are not records are passed over.
inline std::vector<diagnostics::Event> read_log(const std::filesystem::path& file) {
  std::vector<diagnostics::Event> records;
  if (!std::filesystem::exists(file)) return records;
  const std::string text = read_file(file);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (auto record = diagnostics::read_event(std::string_view(text).substr(start, end - start)))
      records.push_back(std::move(*record));
  return records;
}

}  // namespace tv::test
