#pragma once
// PATH values: one rule for reading and one for writing them, used wherever the
// program reads or writes a PATH (the process's, Codex's shell PATH, the user's
// Path in the registry), so that a directory holding ";" survives a round trip.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/tool_probe.hpp"

namespace tv::runtime {

// Splits at every ";" outside double quotes; the quotes are dropped. Empty entries
// are kept, and an empty text is one empty entry.
[[nodiscard]] std::vector<std::wstring> split_path_list(std::wstring_view text);

// Joins with ";", an entry that holds ";" inside double quotes; none when an entry
// holds a double quote.
[[nodiscard]] std::optional<std::wstring> join_path_list(const std::vector<std::wstring>& entries);

// The form in which entries compare: white space and double quotes trimmed at both
// ends, "/" as "\", trailing "\" removed, ASCII letters in lower case.
[[nodiscard]] std::wstring normalize_path_entry(std::wstring_view entry);

// The non-empty normalised entries of a PATH text, in order, each once.
[[nodiscard]] std::vector<std::wstring> normalized_path_entries(std::wstring_view text);

// How entries are compared when PATH values are merged: `key` gives the form in
// which an entry of the existing value or of the additions compares (normalised,
// and for a registry value with references, expanded as Windows reads it), `same`
// says whether two keys name one directory (Windows compares without case).
struct EntryComparison {
  std::function<std::wstring(std::wstring_view entry)> existing_key;
  std::function<std::wstring(std::wstring_view entry)> addition_key;
  std::function<bool(std::wstring_view, std::wstring_view)> same;
};

// The existing value followed by every entry of `additions` whose key is neither
// empty nor already known, each written as the join rule writes it; the existing
// text is kept byte for byte, so nothing is ever removed or reordered. None when
// an added entry holds a double quote, or when the added entries would not read
// back as entries of their own (the existing value leaves a double quote open).
[[nodiscard]] std::optional<std::wstring> merge_path_entries(std::wstring_view existing, std::wstring_view additions,
                                                             const EntryComparison& comparison);

// Comparison for an expanded PATH such as the process's: normalised entries,
// ASCII letters without regard to case.
[[nodiscard]] EntryComparison plain_entry_comparison();

// The executables' directories, then the probes' directories (each once, component
// by component), then every entry of the existing PATH as it was; "工具路径无效"
// when the joined value cannot hold an entry.
[[nodiscard]] std::expected<std::wstring, std::string> join_tool_path(const std::vector<ToolProbe>& probes,
                                                                      const std::optional<std::wstring>& existing);

}  // namespace tv::runtime
