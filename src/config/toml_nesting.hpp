#pragma once
// A bound on how deeply a TOML text nests, found by a flat scan before the TOML
// library sees the text. The library builds (and later destroys) one level of
// recursion per table or array level, and a dotted key or a table header of tens
// of thousands of parts, which fits in a small file, would exhaust the stack. No
// configuration file needs more than a few levels.
#include <cstddef>
#include <string_view>

namespace tv::config {

// Levels of tables and arrays a TOML text read from outside may hold.
inline constexpr std::size_t max_toml_nesting = 128;

enum class TomlNesting {
  within,     // nests no deeper than the limit (the text may still be invalid TOML)
  too_deep,   // some key, table header or value lies deeper than the limit
  malformed,  // the scan met text that is not TOML before finding out
};

// Scans `text` as TOML 1.0 (strings, comments, dotted keys, table headers, arrays
// and inline tables) and counts, for every key and value, the tables and arrays
// around it. Stops at the first place deeper than `limit`.
[[nodiscard]] TomlNesting toml_nesting(std::string_view text, std::size_t limit = max_toml_nesting);

}  // namespace tv::config
