/*
 * Writes and reads the two JSON records kept beside a mirror download, and judges the ETag,
 * Content-Range and digest values that go with them. The readers check only shape and type;
 * whether a tag, digest or size is acceptable is decided by separate functions that callers apply
 * themselves. Failure is an empty optional or a false verdict, without a reason.
 */
#include "mirror/records.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "download/content_range.hpp"
#include "download/strict_json.hpp"

namespace tv::mirror {

using nlohmann::ordered_json;

std::string write_resume(const Resume& record) {
  ordered_json value;
  value["etag"] = record.etag ? ordered_json(*record.etag) : ordered_json(nullptr);
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw from dump instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_complete(const Complete& record) {
  // ordered_json keeps insertion order; plain nlohmann::json would sort "bytes" before "sha256".
  ordered_json value;
  value["sha256"] = record.sha256;
  value["bytes"] = record.bytes;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Resume> read_resume(std::string_view text) {
  const auto value = download::read_strict_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  Resume record;
  // A missing or null etag is still a valid record without a tag, while an etag that cannot be
  // read as text fails the whole record.
  if (const auto* etag = download::find_member(*value, "etag"); etag && !etag->is_null()) {
    record.etag = download::read_text(*etag);
    if (!record.etag) return std::nullopt;
  }
  return record;
}

std::optional<Complete> read_complete(std::string_view text) {
  const auto value = download::read_strict_json(text);
  if (!value) return std::nullopt;
  const auto* sha256 = download::find_member(*value, "sha256");
  const auto* bytes = download::find_member(*value, "bytes");
  if (!sha256 || !bytes) return std::nullopt;
  auto digest = download::read_text(*sha256);
  // The full 64-bit range is let through here; find_completed_installer applies the limits of 1
  // and max_package_bytes.
  const auto size = download::read_unsigned(*bytes, std::numeric_limits<std::uint64_t>::max());
  if (!digest || !size) return std::nullopt;
  return Complete{std::move(*digest), *size};
}

bool is_valid_etag(std::string_view text) {
  // The length test keeps a lone quote from counting as both ends and keeps size() - 2 from
  // wrapping. A weak tag such as W/"x" fails because it starts with W.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inside = text.substr(1, text.size() - 2);
  // Bytes: a quote or C0/DEL; the C1 controls U+0080-U+009F arrive as C2 80-C2 9F.
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const auto byte = static_cast<unsigned char>(inside[i]);
    if (byte == '"' || byte < 0x20 || byte == 0x7f) return false;
    // Only the pair is refused: C2 85 fails, while C2 A0 and C3 80 pass.
    if (byte == 0xc2 && i + 1 < inside.size()) {
      const auto next = static_cast<unsigned char>(inside[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

std::optional<std::string> keep_valid_etag(const std::optional<std::string>& etag) {
  if (etag && is_valid_etag(*etag)) return etag;
  return std::nullopt;
}

std::optional<std::string> read_mirror_resume(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  const auto record = read_resume(*bytes);
  // No record and a record without a tag look the same to the caller, and the tag is not run
  // through is_valid_etag here.
  return record ? record->etag : std::nullopt;
}

MirrorContentRange parse_mirror_content_range(std::string_view value, std::uint64_t expected_first) {
  const auto range = download::read_content_range(value);
  if (!range) return {};
  // The range must run to the very end of the package: with expected_first 1000, 1000-4999/5000 is
  // accepted and 1000-4998/5000 is not. The test against the maximum comes before last + 1, which
  // would otherwise wrap to 0.
  const bool accepted = range->first == expected_first && range->last >= range->first &&
                        range->last != std::numeric_limits<std::uint64_t>::max() && range->last + 1 == range->length &&
                        range->length <= max_package_bytes;
  // The stated length is returned even with a refusal, so the caller can still use it.
  return {accepted, range->length};
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tv::mirror
