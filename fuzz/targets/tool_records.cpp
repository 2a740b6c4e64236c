// The readers of the tool record and the version history, and the PATH split and
// join rule: no crash, and what is written reads back the same.
#include <string>

#include "diagnostics/text_encoding.hpp"
#include "runtime/path_list.hpp"
#include "runtime/tool_records.hpp"
#include "support.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = tv::fuzz::text(data, size);
  const auto [record_text, path_text] = tv::fuzz::split_at_nul(input);

  if (const auto record = tv::runtime::parse_tool_paths(record_text)) {
    const auto written = tv::runtime::serialize_tool_paths(*record);
    check(written.has_value(), "a record read from UTF-8 can be written");
    check(tv::runtime::parse_tool_paths(*written) == record, "a written record reads back the same");
  }
  (void)tv::runtime::parse_history(record_text);

  // PATH text: split, join and split again give the same entries.
  const std::wstring path = tv::diagnostics::utf8_to_utf16_lossy(path_text);
  const auto entries = tv::runtime::split_path_list(path);
  check(!entries.empty(), "a PATH has at least one entry");
  if (const auto joined = tv::runtime::join_path_list(entries))
    check(tv::runtime::split_path_list(*joined) == entries, "a joined PATH splits into the same entries");
  const auto merged = tv::runtime::merge_path_entries(path, path, tv::runtime::plain_entry_comparison());
  check(merged == path, "merging a PATH into itself adds nothing");
  return 0;
}
