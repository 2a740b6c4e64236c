// The entry-name rule and the enclosed view of archive entry names: a name that
// passes both becomes a path of plain parts below the extraction directory.
#include <string>

#include "download/archive_rules.hpp"
#include "support.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto name = tv::fuzz::text(data, size);
  const bool accepted = tv::download::check_archive_entry_name(name);
  const bool enclosed = tv::download::is_enclosed_entry_name(name);
  if (accepted) {
    check(name.find_first_of(":\\") == std::string_view::npos, "accepted names hold no colon or backslash");
  }

  tv::download::ArchiveEntry entry;
  entry.name = std::string(name);
  entry.creator_system = 3;
  entry.external_attributes = 0100644u << 16;
  const auto path = tv::download::entry_output_path(entry);
  check(path.has_value() == (accepted && enclosed), "an output path exactly for enclosed, accepted names");
  if (!path) {
    check(path.error() == (enclosed ? "资源包包含不安全的路径或链接" : "资源包包含越界路径"), "a known refusal");
    return 0;
  }
  // Plain parts only: no empty part, no "." or "..", no root, no drive, no stream.
  std::size_t start = 0;
  const std::wstring& p = *path;
  check(p.find(L':') == std::wstring::npos, "no colon in an output path");
  while (!p.empty() && start <= p.size()) {
    const std::size_t end = std::min(p.find(L'\\', start), p.size());
    const std::wstring part = p.substr(start, end - start);
    check(!part.empty() && part != L"." && part != L"..", "output paths hold plain parts only");
    check(part.back() != L'.' && part.back() != L' ', "no part ends in a dot or space");
    start = end + 1;
  }
  return 0;
}
