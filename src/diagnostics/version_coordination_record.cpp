/*
 * Parses and orders version numbers, and reads and writes the compatibility record as JSON.
 * parse_version takes a text apart from its end, and compare_versions relies on the form it
 * enforces, above all on numeric identifiers without leading zeros. read_metadata drives
 * MetadataReader, whose callbacks end the parse at the first thing that does not belong in the
 * record. The version string inside a record is carried as plain text here; neither reading nor
 * writing parses it.
 */
#include "diagnostics/version_coordination_record.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace tv::diagnostics {
namespace {

std::unexpected<std::string> record_error() { return std::unexpected(std::string(compatibility_record_text)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// True for an empty text as well, so callers that must refuse one test for it separately.
bool all_digits(std::string_view text) {
  for (const char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Splits at every '.'; empty parts are kept so that callers can refuse them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    // Without a dot, npos makes this the whole remainder. "1..2" gives "1", "" and "2", and an
    // empty text gives one empty part.
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool valid_identifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (const char c : identifier)
    if (!is_identifier_char(c)) return false;
  return true;
}

std::optional<std::uint64_t> numeric_part(std::string_view text) {
  // "0" passes but "01" does not, so each number has a single spelling.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a final 5 just reaches the 64-bit maximum and a final 6 is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10". Comparing as
    // text also lets identifiers exceed 64 bits.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // byte by byte; a proper prefix ranks lower
}

// The order matters: the reader uses the index to choose the field, 0 and 1 for the numbers and 2
// for the string.
constexpr std::array<std::string_view, 3> metadata_keys{"metadata_schema", "shared_state_schema", "last_running_version"};

// Strict SAX reader: one object with exactly the three keys, each once.
class MetadataReader {
 public:
  using json = nlohmann::json;

  // Returning false from a callback stops the parser, so these types are refused wherever they
  // appear.
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(json::number_integer_t) { return false; }  // negative
  bool number_float(json::number_float_t, const json::string_t&) { return false; }
  bool binary(json::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool number_unsigned(json::number_unsigned_t value) {
    // The range is checked before the cast, which would otherwise turn 4294967296 into 0. A number
    // under last_running_version has index 2 and is refused.
    if (depth_ != 1 || current_ > 1 || value > std::numeric_limits<std::uint32_t>::max()) return false;
    (current_ == 0 ? record_.metadata_schema : record_.shared_state_schema) = static_cast<std::uint32_t>(value);
    return true;
  }
  bool string(json::string_t& value) {
    if (depth_ != 1 || current_ != 2) return false;
    record_.last_running_version = std::move(value);
    return true;
  }
  bool start_object(std::size_t) {
    // Refuses an object nested as a value, so the depth is only ever 0 or 1.
    if (depth_ != 0 || closed_) return false;
    depth_ = 1;
    return true;
  }
  bool key(json::string_t& name) {
    for (std::size_t i = 0; i < metadata_keys.size(); ++i) {
      if (name == metadata_keys[i]) {
        // A repeated key is an error here instead of the later value replacing the earlier one.
        if (seen_[i]) return false;
        seen_[i] = true;
        current_ = i;
        return true;
      }
    }
    return false;
  }
  bool end_object() {
    depth_ = 0;
    closed_ = true;
    return seen_[0] && seen_[1] && seen_[2];
  }

  [[nodiscard]] std::optional<Metadata> result() const {
    if (!closed_) return std::nullopt;
    return record_;
  }

 private:
  int depth_ = 0;
  bool closed_ = false;
  std::array<bool, 3> seen_{};
  // One past the last key index, so neither value callback accepts anything before a key has been
  // read.
  std::size_t current_ = 3;
  Metadata record_;
};

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  // The build part goes first because it may hold a '-' of its own: in "1.2.3+a-b" that dash
  // starts no pre-release. Its identifiers are checked and then dropped, so they play no part in
  // ordering.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto identifier : split_dots(text.substr(plus + 1)))
      if (!valid_identifier(identifier)) return record_error();
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first dash separates; later ones belong to identifiers, so "1.2.3-rc-1.2" gives
  // "rc-1" and "2".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto identifier : split_dots(text.substr(dash + 1))) {
      if (!valid_identifier(identifier)) return record_error();
      // Keeps the rule compare_identifiers needs for its comparison by length. Build identifiers
      // such as "01" are not held to it.
      if (all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') return record_error();
      version.pre.emplace_back(identifier);
    }
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 3) return record_error();
  const auto major = numeric_part(parts[0]), minor = numeric_part(parts[1]), patch = numeric_part(parts[2]);
  if (!major || !minor || !patch) return record_error();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre.empty() || b.pre.empty()) {
    // A release ranks above its pre-releases.
    return b.pre.size() == a.pre.size() ? std::strong_ordering::equal
           : a.pre.empty()              ? std::strong_ordering::greater
                                        : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto order = compare_identifiers(a.pre[i], b.pre[i]); order != 0) return order;
  // With all shared identifiers equal, the longer list ranks higher: alpha comes before alpha.1.
  return a.pre.size() <=> b.pre.size();
}

bool versions_equal(const Version& a, const Version& b) { return a == b; }

std::optional<Metadata> read_metadata(std::string_view json_text) {
  // JSON as written here carries no byte-order mark; the parser would skip one.
  if (json_text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  MetadataReader reader;
  // The last argument makes the parser refuse anything but white space after the object.
  if (!nlohmann::json::sax_parse(json_text, &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  return reader.result();
}

std::expected<std::string, std::string> write_metadata(const Metadata& record) {
  // The ordered type keeps the keys in the order they are set; plain json would sort them by name.
  nlohmann::ordered_json value;
  value["metadata_schema"] = record.metadata_schema;
  value["shared_state_schema"] = record.shared_state_schema;
  value["last_running_version"] = record.last_running_version;
  try {
    // dump throws when the version string is not valid UTF-8, and the handler turns that into the
    // usual record text.
    return value.dump(2);
  } catch (const nlohmann::json::exception&) {
    return record_error();
  }
}

}  // namespace tv::diagnostics
