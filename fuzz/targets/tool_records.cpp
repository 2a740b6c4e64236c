// The readers of the tool record and the version history, the PATH split, join and
// merge rules, and the managed-path rule: no crash, what is written reads back the
// same, and merged entries stay entries of their own.
#include <algorithm>
#include <string>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"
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

  // Merging other entries: the old text stays in front, and what was added reads
  // back as entries of their own, the last of them last.
  const std::wstring additions = tv::diagnostics::utf8_to_utf16_lossy(record_text);
  if (const auto grown = tv::runtime::merge_path_entries(path, additions, tv::runtime::plain_entry_comparison());
      grown && *grown != path) {
    check(grown->starts_with(path), "a merge keeps the old text in front");
    std::wstring appended = grown->substr(path.size());
    if (appended.starts_with(L";")) appended.erase(0, 1);
    const auto entries = tv::runtime::split_path_list(*grown);
    const auto added = tv::runtime::split_path_list(appended);
    check(entries.size() >= added.size() && std::equal(added.rbegin(), added.rend(), entries.rbegin()),
          "added entries read back as entries of their own");
  }

  // A managed path: accepted only when every component of its own is a plain name.
  const auto managed = tv::runtime::managed_path_components(L"C:\\data", path);
  if (managed) {
    check(tv::diagnostics::split_windows_path(path).has_only_names(), "an accepted managed path holds no . or ..");
    check(tv::runtime::all_plain_names(*managed), "the components after the root are plain names");
  } else {
    check(managed.error() == "工具路径超出托管目录" || managed.error() == "工具路径包含越界分量",
          "a refused managed path has one of the two texts");
  }
  return 0;
}
