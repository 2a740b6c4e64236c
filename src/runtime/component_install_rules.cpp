// The pure rules of the component installation.
#include <limits>

#include "runtime/component_install.hpp"
#include "runtime/tool_records.hpp"

namespace tv::runtime {

std::uint64_t extraction_limit(std::uint64_t bytes) {
  constexpr std::uint64_t cap = 8ull * 1024 * 1024 * 1024;
  // Tested by division, since bytes * 30 could wrap round to a small number and give a huge
  // archive a tiny limit.
  if (bytes > std::numeric_limits<std::uint64_t>::max() / 30) return cap;
  // 100 MiB may unpack to 3,000 MiB; from about 273 MiB upward the cap decides.
  return bytes * 30 < cap ? bytes * 30 : cap;
}

bool valid_install_name(std::string_view id, std::string_view version) {
  if (!is_tool_id(id) || version.empty() || version.find("..") != std::string_view::npos) return false;
  for (const char c : version) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::wstring version_directory_name(std::string_view version, std::uint64_t random) {
  // Widening char by char is right for ASCII only, which valid_install_name ensures beforehand.
  std::wstring name(version.begin(), version.end());
  name.push_back(L'-');
  constexpr wchar_t digits[] = L"0123456789abcdef";
  // Highest four bits first, leading zeros included: 0xab ends as 00000000000000ab.
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(digits[(random >> shift) & 15]);
  return name;
}

}  // namespace tv::runtime
