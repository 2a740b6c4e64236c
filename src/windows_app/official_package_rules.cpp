/*
 * Turns the lookup script's JSON output into a decision without touching the disk. The output is
 * parsed as a whole, the row count is limited, and the rows are then tested in the order given
 * until one passes and yields its executable's path. A row that cannot be parsed refuses the
 * entire answer, while a row that parses but breaks a rule only passes the turn to the next. The
 * checks on a row also establish that its texts are valid UTF-8, which the path building at the
 * end relies on.
 */
#include <nlohmann/json.hpp>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"
#include "windows_app/official_package.hpp"
#include "windows_app/strict_json.hpp"

namespace tv::windows_app {
namespace {

constexpr std::string_view text_identity = "已注册的同名程序未通过官方包身份或状态检查，请检查安装来源";
constexpr std::string_view text_architecture = "当前助手需要 Windows x64 官方 Codex";
constexpr std::string_view text_version = "官方应用的版本元数据无效，请重新检查安装";
constexpr std::string_view text_entry = "官方应用入口与已核验形式不一致，请更新助手后重试";
constexpr std::string_view text_location = "官方应用安装路径无效";
constexpr std::string_view text_relative = "官方应用入口包含不安全的相对路径";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Empty parts are kept: "a..b" split at '.' gives "a", "" and "b", and an empty text gives one
// empty part, so the result has at least one element. The parts are views into the text, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// An optional '+', then one or more ASCII digits, value at most 65535.
bool is_u16_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  // Catches an empty part as well as a lone '+'.
  if (part.empty()) return false;
  unsigned long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so the value is at most 655359 before the function returns, and a
    // long run of digits cannot overflow it.
    if (value > 65535) return false;
  }
  return true;
}

bool valid_package_version(std::string_view version) {
  const auto parts = split(version, '.');
  if (parts.size() != 4) return false;
  for (auto part : parts)
    if (!is_u16_number(part)) return false;
  return true;
}

bool valid_location(std::string_view location) {
  const auto wide = diagnostics::utf8_to_utf16(location);
  if (!wide) return false;
  const diagnostics::WindowsPath path = diagnostics::split_windows_path(*wide);
  if (!path.is_absolute()) return false;
  // Windows takes a verbatim path literally and does not resolve "." in it, so there a "."
  // component is refused; in other paths it is tolerated. A ".." is refused in both, since it
  // could lead out of the named directory.
  const bool verbatim = path.prefix_kind == diagnostics::PathPrefixKind::verbatim ||
                        path.prefix_kind == diagnostics::PathPrefixKind::verbatim_unc ||
                        path.prefix_kind == diagnostics::PathPrefixKind::verbatim_disk;
  for (const auto& component : path.components) {
    if (component.kind == diagnostics::PathComponentKind::parent_dir) return false;
    if (verbatim && component.kind == diagnostics::PathComponentKind::current_dir) return false;
  }
  return true;
}

// Refuses control characters, quotes and colons. A colon could name a drive or an alternate data
// stream, as in "app.exe:x", instead of a file below the install location.
bool executable_characters_safe(std::string_view executable) {
  if (!diagnostics::valid_utf8(executable)) return false;
  for (std::size_t pos = 0; pos < executable.size();) {
    // The dereference relies on the validity test above, and the call itself advances pos.
    const char32_t c = *diagnostics::decode_utf8(executable, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U':') return false;
  }
  return true;
}

// The returned segments are views into slashed, not into executable, so the caller owns that
// buffer and must keep it alive and unchanged while it uses them.
std::optional<std::vector<std::string_view>> executable_segments(std::string_view executable, std::string& slashed) {
  slashed.assign(executable);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  auto segments = split(slashed, '/');
  for (auto segment : segments) {
    // An empty segment stands for an empty entry, a leading or trailing separator, or a doubled
    // one: "/app/x.exe" splits into "", "app" and "x.exe" and is refused, which keeps the entry
    // relative.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    // Windows normally strips trailing dots and spaces from a name, so such a segment could open a
    // file other than the one spelled here.
    if (segment.ends_with('.') || segment.ends_with(' ')) return std::nullopt;
  }
  if (!has_exe_extension(segments.back())) return std::nullopt;
  return segments;
}

}  // namespace

// Only the first three characters are tested, so "X64" passes but so does "x64-other"; a caller
// that wants the exact word must check the length as well.
bool is_x64(std::string_view text) {
  if (text.size() < 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(text[0]) == 'x' && text[1] == '6' && text[2] == '4';
}

bool has_exe_extension(std::string_view text) {
  if (text.size() < 4) return false;
  std::string tail(text.substr(text.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".exe";
}

// An empty array is a valid answer and gives an empty list, which later means nothing is
// registered. One row with a missing or wrongly typed member discards the rows already read.
std::optional<std::vector<Package>> parse_package_rows(std::string_view output) {
  const auto document = read_strict_json(output, 4);
  if (!document || !document->is_array()) return std::nullopt;
  std::vector<Package> rows;
  rows.reserve(document->size());
  for (const auto& element : *document) {
    Package row;
    // Ties each JSON member name to the field it fills. The pointers lead into this iteration's
    // row, so the table is built anew for each element and the row is moved away only after the
    // last field is set.
    const std::pair<std::string_view, std::string*> texts[] = {
        {"name", &row.name},         {"publisher", &row.publisher}, {"family", &row.family},
        {"version", &row.version},   {"architecture", &row.architecture}, {"status", &row.status},
        {"signature", &row.signature}, {"location", &row.location}, {"app_id", &row.app_id},
        {"entry_point", &row.entry_point}, {"executable", &row.executable}};
    for (const auto& [name, field] : texts) {
      auto value = string_member(element, name);
      if (!value) return std::nullopt;
      *field = std::move(*value);
    }
    const auto development = bool_member(element, "development");
    if (!development) return std::nullopt;
    row.development = *development;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The order decides which text the user sees: a foreign package is reported as an identity failure
// even if its architecture is wrong too. The location and executable checks must stay ahead of the
// path building, which dereferences conversions without testing them.
std::expected<std::wstring, std::string> verify_official_package(const Package& row) {
  if (row.name != official_package_name || row.publisher != official_publisher || row.family != official_family ||
      row.signature != official_signature_kind || row.development || row.status != official_status)
    return fail(text_identity);
  // The length test is needed because is_x64 accepts longer texts that merely begin with x64.
  if (row.architecture.size() != 3 || !is_x64(row.architecture)) return fail(text_architecture);
  if (!valid_package_version(row.version)) return fail(text_version);
  if (row.app_id != official_app_id || row.entry_point != official_entry_point) return fail(text_entry);
  if (!valid_location(row.location)) return fail(text_location);
  if (!executable_characters_safe(row.executable)) return fail(text_location);
  std::string slashed;
  const auto segments = executable_segments(row.executable, slashed);
  if (!segments) return fail(text_relative);
  std::wstring path = *diagnostics::utf8_to_utf16(row.location);
  // "app/Main.exe" is joined in two steps, first "app" and then "Main.exe". Splitting valid UTF-8
  // at an ASCII slash leaves each segment valid, so these conversions succeed.
  for (auto segment : *segments) path = diagnostics::join_windows_path(path, *diagnostics::utf8_to_utf16(segment));
  return path;
}

// The alternative held tells the outcome: a wide string is a path, a narrow string a failure text.
// If the first row fails and the second passes, the first failure is dropped and the second row's
// path is returned.
RowDecision decide_rows(const std::vector<Package>& rows) {
  std::optional<std::string> last_failure;
  for (const Package& row : rows) {
    auto verified = verify_official_package(row);
    if (verified) return std::move(*verified);
    last_failure = std::move(verified.error());
  }
  if (last_failure) return std::move(*last_failure);
  return NoRegistration{};
}

}  // namespace tv::windows_app

namespace tv::windows_app {

// Failures arrive in two places: a malformed or oversized answer is the error of the expected,
// while a rule broken by the rows is a string inside a successful result. Callers have to look at
// both. 32 rows are still judged; 33 are refused.
std::expected<RowDecision, std::string> decide_lookup_output(std::string_view output) {
  const auto rows = parse_package_rows(output);
  if (!rows) return std::unexpected(std::string(text_registration_malformed));
  if (rows->size() > official_row_limit) return std::unexpected(std::string(text_registration_too_many));
  return decide_rows(*rows);
}

}  // namespace tv::windows_app
