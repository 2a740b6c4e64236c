/*
 * Turns text and file names into typed values or a refusal, without touching Windows or the disk.
 * parse_package_facts makes the record that the identity check compares; its version text has to
 * pass parse_dotted_version before meets_version_floor can judge the parts. No state is kept
 * between calls, and bad input comes back as an empty optional or false, with no reason attached.
 */
#include <nlohmann/json.hpp>

#include <limits>

#include "windows_app/offline_package.hpp"
#include "windows_app/strict_json.hpp"

namespace tv::windows_app {

std::optional<PackageFacts> parse_package_facts(std::string_view output) {
  // The facts are a flat object, so one level would do; the limit of 2 still lets an unknown
  // member hold one nested object or array, which is then ignored.
  const auto document = read_strict_json(output, 2);
  if (!document || !document->is_object()) return std::nullopt;
  PackageFacts facts;
  const std::pair<std::string_view, std::string*> texts[] = {{"name", &facts.name},           {"version", &facts.version},
                                                             {"architecture", &facts.architecture}, {"publisher", &facts.publisher},
                                                             {"signer", &facts.signer},       {"minimum_os", &facts.minimum_os}};
  // One missing or non-string member refuses the whole record, but an empty string passes here and
  // is left to the later comparisons.
  for (const auto& [name, field] : texts) {
    auto value = string_member(*document, name);
    if (!value) return std::nullopt;
    *field = std::move(*value);
  }
  const auto supported = bool_member(*document, "os_supported");
  if (!supported) return std::nullopt;
  facts.os_supported = *supported;
  return facts;
}

std::optional<std::vector<std::uint32_t>> parse_dotted_version(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    // Refuses an empty text, "1..2", "1.2." and a lone "+". Just one plus is removed, so "++1"
    // fails at the digit test below.
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Testing after each digit keeps the value under 2^32 before the next multiplication, so the
      // 64-bit sum cannot wrap however long the part is: 4294967295 passes, 4294967296 does not.
      if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    parts.push_back(static_cast<std::uint32_t>(value));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool meets_version_floor(const std::vector<std::uint32_t>& parts) {
  constexpr std::uint32_t floor[] = {26, 917, 6896};
  if (parts.size() != 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts[i] > floor[i]) return true;
    if (parts[i] < floor[i]) return false;
  }
  return true;
}

std::optional<std::string_view> package_architecture_of(std::string_view component_architecture) {
  if (component_architecture == "x86_64") return "x64";
  if (component_architecture == "aarch64") return "arm64";
  return std::nullopt;
}

bool has_msix_extension(const std::filesystem::path& chosen) {
  std::u8string extension;
  try {
    // Text that cannot be converted (an unpaired surrogate) is no valid extension.
    extension = chosen.filename().extension().u8string();
  } catch (const std::exception&) {
    return false;
  }
  // The extension keeps its dot, hence five, counted in UTF-8 bytes.
  if (extension.size() != 5) return false;
  std::string lower;
  for (const char8_t c : extension) lower.push_back(c >= u8'A' && c <= u8'Z' ? static_cast<char>(c - u8'A' + u8'a') : static_cast<char>(c));
  return lower == ".msix";
}

}  // namespace tv::windows_app
