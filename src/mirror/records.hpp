#pragma once
// The package mirror's two records in `installers` and the rules for what a resumed
// mirror answer may carry: a strong ETag and a Content-Range that starts where the
// partial file ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::mirror {

// codex-mirror.resume.json: the validator of codex-mirror.partial.
struct Resume {
  std::optional<std::string> etag;  // exactly as received, quotes included
};

// codex-mirror.complete.json: the completed package.
struct Complete {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};

inline constexpr std::uint64_t max_package_bytes = 2ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t max_completion_record_bytes = 4096;

// Compact JSON, keys in declared order, `etag` null when there is none.
[[nodiscard]] std::string write_resume(const Resume& record);
[[nodiscard]] std::string write_complete(const Complete& record);

// Strict readers: a repeated key fails, unknown keys are skipped; `Complete` needs
// both keys.
[[nodiscard]] std::optional<Resume> read_resume(std::string_view text);
[[nodiscard]] std::optional<Complete> read_complete(std::string_view text);

// A strong entity tag: quoted, nothing inside that is a quote or a control character.
[[nodiscard]] bool is_valid_etag(std::string_view text);
[[nodiscard]] std::optional<std::string> keep_valid_etag(const std::optional<std::string>& etag);

// The stored ETag of a resume record's bytes (none when not read or not a record).
[[nodiscard]] std::optional<std::string> read_mirror_resume(const std::optional<std::string>& bytes);

// The verdict on a resumed answer's Content-Range, and the length it states when
// its three numbers could be read.
struct MirrorContentRange {
  bool accepted = false;
  std::optional<std::uint64_t> length;
};
[[nodiscard]] MirrorContentRange parse_mirror_content_range(std::string_view value, std::uint64_t expected_first);

// 64 characters of 0-9 and a-f.
[[nodiscard]] bool is_lower_hex_digest(std::string_view text);

}  // namespace tv::mirror
