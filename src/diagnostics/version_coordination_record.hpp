#pragma once
// The compatibility record (compatibility.json) and the semantic versions it holds:
// parsing, precedence, and the record's strict reader and pretty writer.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::diagnostics {

// The one text for every record or version that cannot be trusted.
inline constexpr std::string_view compatibility_record_text =
    "助手兼容记录无法验证。请使用最新版本助手，不要删除已有配置。";

inline constexpr std::uint32_t supported_metadata_schema = 1;
inline constexpr std::uint32_t supported_shared_state_schema = 1;
// Bounds of the record as read.
inline constexpr std::uint64_t compatibility_record_max_bytes = 65536;

// A semantic version; build metadata is checked, then dropped.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release

  friend bool operator==(const Version&, const Version&) = default;
};

[[nodiscard]] std::expected<Version, std::string> parse_version(std::string_view text);
// Semantic-version precedence.
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);
[[nodiscard]] bool versions_equal(const Version& a, const Version& b);

// compatibility.json, keys in this order.
struct Metadata {
  std::uint32_t metadata_schema = 0;
  std::uint32_t shared_state_schema = 0;
  std::string last_running_version;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Exactly the three keys, each once, of the right type and width; nothing but white
// space around the object.
[[nodiscard]] std::optional<Metadata> read_metadata(std::string_view json_text);
// Pretty-printed with two-space indentation, no line break at the end.
// Fails (with the record text) only for text that JSON cannot hold.
[[nodiscard]] std::expected<std::string, std::string> write_metadata(const Metadata& record);

}  // namespace tv::diagnostics
