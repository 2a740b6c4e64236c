/*
 * Splits, joins, compares and merges PATH values. Splitting and joining form a pair: joining puts
 * quotes round an entry that holds ";", and splitting drops them again. The merge and the tool
 * path are built on that pair, so what they write is read back by the same rule. In a merge,
 * normalised keys only decide whether an entry is already known; the text written keeps its own
 * spelling.
 */
#include "runtime/path_list.hpp"

#include <algorithm>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"
#include "runtime/tool_records.hpp"

namespace tv::runtime {
namespace {

bool is_space(wchar_t c) { return diagnostics::is_white_space(static_cast<char32_t>(c)); }

wchar_t ascii_lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// The first spelling and position win when two directories compare equal.
void push_unique_directory(std::vector<std::wstring>& list, const std::wstring& directory) {
  for (const auto& present : list)
    if (diagnostics::windows_paths_equal(present, directory)) return;
  list.push_back(directory);
}

}  // namespace

std::vector<std::wstring> split_path_list(std::wstring_view text) {
  std::vector<std::wstring> entries;
  std::wstring current;
  bool quoted = false;
  for (const wchar_t c : text) {
    if (c == L'"') {
      // A quote toggles wherever it stands, not only at the ends: `C:\a";"b` is the one entry
      // `C:\a;b`.
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is emptied before the next entry.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Added unconditionally, so `C:\a;` gives `C:\a` and an empty entry.
  entries.push_back(std::move(current));
  return entries;
}

std::optional<std::wstring> join_path_list(const std::vector<std::wstring>& entries) {
  std::wstring joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::wstring& entry = entries[i];
    // The format has no escape for a quote, and splitting would drop it.
    if (entry.find(L'"') != std::wstring::npos) return std::nullopt;
    if (i > 0) joined.push_back(L';');
    if (entry.find(L';') != std::wstring::npos) {
      joined += L'"' + entry + L'"';
    } else {
      joined += entry;
    }
  }
  return joined;
}

// White space goes before the quotes, so ` "C:\Tools\" ` becomes `c:\tools`, while spaces just
// inside the quotes stay.
std::wstring normalize_path_entry(std::wstring_view entry) {
  while (!entry.empty() && is_space(entry.front())) entry.remove_prefix(1);
  while (!entry.empty() && is_space(entry.back())) entry.remove_suffix(1);
  while (!entry.empty() && entry.front() == L'"') entry.remove_prefix(1);
  while (!entry.empty() && entry.back() == L'"') entry.remove_suffix(1);
  std::wstring normal(entry);
  // Slashes turn before the trailing ones are cut, so `C:/Bin/` ends as `c:\bin`.
  std::replace(normal.begin(), normal.end(), L'/', L'\\');
  while (!normal.empty() && normal.back() == L'\\') normal.pop_back();
  std::transform(normal.begin(), normal.end(), normal.begin(), ascii_lower);
  return normal;
}

std::vector<std::wstring> normalized_path_entries(std::wstring_view text) {
  std::vector<std::wstring> out;
  for (const auto& entry : split_path_list(text)) {
    std::wstring normal = normalize_path_entry(entry);
    if (!normal.empty() && std::find(out.begin(), out.end(), normal) == out.end()) out.push_back(std::move(normal));
  }
  return out;
}

std::optional<std::wstring> merge_path_entries(std::wstring_view existing, std::wstring_view additions,
                                               const EntryComparison& comparison) {
  std::vector<std::wstring> known;
  for (const auto& entry : split_path_list(existing)) {
    std::wstring key = comparison.existing_key(entry);
    if (!key.empty()) known.push_back(std::move(key));
  }
  std::wstring merged(existing);
  std::vector<std::wstring> added;
  for (auto& part : split_path_list(additions)) {
    std::wstring key = comparison.addition_key(part);
    if (key.empty()) continue;
    if (std::any_of(known.begin(), known.end(), [&](const std::wstring& k) { return comparison.same(k, key); })) continue;
    // Remembering the key also keeps a directory repeated within the additions from being written
    // twice.
    known.push_back(std::move(key));
    const auto written = join_path_list({part});
    if (!written) return std::nullopt;
    // No separator after an empty value or a trailing ";", as it would create an empty entry.
    if (!merged.empty() && merged.back() != L';') merged.push_back(L';');
    merged += *written;
    added.push_back(std::move(part));
  }
  // Each added entry must read back as an entry of its own. An existing value that
  // leaves a double quote open (`C:\x";`, or one ending in `"C:\y`) would take
  // everything after it into its last entry, for this split and for Windows alike.
  const auto read_back = split_path_list(merged);
  // Compared from the end, where the additions stand; the size test keeps the comparison inside
  // `read_back`. With `"C:\y` existing and `D:\z` added, the merged text reads as the one entry
  // `C:\y;D:\z`, which differs from `D:\z`, so the result is none.
  if (read_back.size() < added.size() || !std::equal(added.rbegin(), added.rend(), read_back.rbegin()))
    return std::nullopt;
  return merged;
}

EntryComparison plain_entry_comparison() {
  return {normalize_path_entry, normalize_path_entry, [](std::wstring_view a, std::wstring_view b) { return a == b; }};
}

std::expected<std::wstring, std::string> join_tool_path(const std::vector<ToolProbe>& probes,
                                                        const std::optional<std::wstring>& existing) {
  std::vector<std::wstring> list;
  // Two passes put every executable's own directory ahead of the probes' further directories,
  // whichever probe they come from.
  for (const auto& probe : probes)
    if (auto directory = parent_directory(probe.executable)) push_unique_directory(list, *directory);
  for (const auto& probe : probes)
    for (const auto& directory : probe.directories) push_unique_directory(list, directory);
  // Existing entries are not checked for duplicates; the tool directories stand before them and
  // are searched first.
  if (existing)
    for (auto& entry : split_path_list(*existing)) list.push_back(std::move(entry));
  auto joined = join_path_list(list);
  if (!joined) return std::unexpected(std::string("工具路径无效"));
  return std::move(*joined);
}

}  // namespace tv::runtime
