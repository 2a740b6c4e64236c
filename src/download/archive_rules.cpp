/*
 * Decides whether a zip entry may be unpacked and under which relative path, and sums declared
 * sizes against a limit. entry_output_path is the gate: it reads the whole name as a Windows path,
 * applies the stricter rule to the parts between slashes, looks at the Unix type bits, and only
 * then builds the path. Joining relies on those checks having passed. Nothing here touches the
 * disk, and refusals come back as messages for the user.
 */
#include "download/archive_rules.hpp"

#include <array>
#include <optional>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::download {
namespace {

constexpr const char* kOutsidePath = "资源包包含越界路径";
constexpr const char* kUnsafeEntry = "资源包包含不安全的路径或链接";

// The file type sits in the top bits of a Unix mode. A symbolic link with mode 0120777 masks to
// 0120000, which matches neither type below.
constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeDirectory = 0040000;
constexpr std::uint32_t kModeRegular = 0100000;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A DOS device name as the text before a part's first ".".
bool is_device_stem(std::string_view part) {
  // Without a dot, find gives npos and substr keeps the whole part, so "nul" and "nul.tar.gz" both
  // yield the stem "NUL".
  const std::string_view stem = part.substr(0, part.find('.'));
  std::string upper;
  for (char c : stem) upper.push_back(ascii_upper(c));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The length test runs first and keeps upper[3] in range. "COM1" matches, while "COM0" and
  // "COM10" do not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9';
}

bool is_acceptable_part(std::string_view part) {
  // back() needs a non-empty part; the caller skips empty ones.
  if (part.back() == ' ' || part.back() == '.') return false;
  for (std::size_t pos = 0; pos < part.size();) {
    // The loop has no step of its own: it relies on decode_utf8 moving pos past the character.
    const std::optional<char32_t> c = diagnostics::decode_utf8(part, pos);
    if (!c) return false;
    if (*c <= 0x1F || (*c >= 0x7F && *c <= 0x9F)) return false;
  }
  return !is_device_stem(part);
}

}  // namespace

bool check_archive_entry_name(std::string_view name) {
  if (name.find_first_of(":\\") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    // min turns npos into the name's length, so the last part ends there. For "a/b" start goes 0,
    // 2, 4, and 4 ends the loop.
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (!part.empty() && !is_acceptable_part(part)) return false;
    start = slash + 1;
  }
  return true;
}

bool is_enclosed_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  const diagnostics::WindowsPath path = diagnostics::split_windows_path(diagnostics::utf8_to_utf16_lossy(name));
  if (path.prefix_kind != diagnostics::PathPrefixKind::none || path.has_root) return false;
  // Depth below the top: "a/../b" counts 1, 0, 1 and passes, while "a/../../b" meets its second
  // ".." at 0. Testing before the decrement keeps the unsigned counter from wrapping.
  std::size_t depth = 0;
  for (const auto& component : path.components) {
    switch (component.kind) {
      case diagnostics::PathComponentKind::parent_dir:
        if (depth == 0) return false;
        --depth;
        break;
      case diagnostics::PathComponentKind::name:
        ++depth;
        break;
      case diagnostics::PathComponentKind::current_dir:
        break;
    }
  }
  return true;
}

std::expected<std::wstring, std::string> entry_output_path(const ArchiveEntry& entry) {
  // The order picks the message: "../x" breaks both name rules and is reported as out of bounds.
  if (!is_enclosed_entry_name(entry.name)) return std::unexpected(std::string(kOutsidePath));
  if (!check_archive_entry_name(entry.name)) return std::unexpected(std::string(kUnsafeEntry));
  if (const auto mode = entry.unix_mode()) {
    const std::uint32_t type = *mode & kModeTypeMask;
    if (type != 0 && type != kModeDirectory && type != kModeRegular) return std::unexpected(std::string(kUnsafeEntry));
  }
  // The name rule leaves only plain parts between the slashes.
  std::wstring path;
  std::size_t start = 0;
  const std::string_view name = entry.name;
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    // Empty parts add no separator, so "a//b/" becomes "a\b".
    if (!part.empty()) {
      if (!path.empty()) path.push_back(L'\\');
      path += diagnostics::utf8_to_utf16_lossy(part);
    }
    start = slash + 1;
  }
  return path;
}

std::expected<void, std::string> add_declared_size(std::uint64_t& total, std::uint64_t size, std::uint64_t limit) {
  // Compared by subtraction, because the sum itself could wrap. A refusal here leaves total
  // unchanged, whereas one for the limit has already added the size; a total equal to the limit
  // passes.
  if (size > UINT64_MAX - total) return std::unexpected(std::string("资源包大小无效"));
  total += size;
  if (total > limit) return std::unexpected(std::string("解压大小超出限制"));
  return {};
}

}  // namespace tv::download
