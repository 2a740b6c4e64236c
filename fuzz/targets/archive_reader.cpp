// The zip reader over any bytes: the central directory, then every entry's checks
// and data (bounded, so that a deflate bomb cannot stall the run). Failures are the
// reader's three texts, and an entry's data never runs past what it declares
// without the caller noticing.
#include <algorithm>
#include <span>
#include <vector>

#include "download/archive_reader.hpp"
#include "download/archive_rules.hpp"
#include "support.hpp"

using tv::fuzz::check;

namespace {

constexpr std::size_t kMaxEntries = 64;
constexpr std::size_t kMaxEntryOutput = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tv::download::MemoryByteSource source(std::as_bytes(std::span(data, size)));
  const auto entries = tv::download::read_archive_directory(source);
  if (!entries) {
    check(entries.error() == "资源包损坏", "a directory that cannot be read is damaged");
    return 0;
  }
  check(entries->size() <= size / 46, "every entry has its record in the archive");

  std::vector<std::byte> buffer(64 * 1024);
  for (std::size_t i = 0; i < std::min(entries->size(), kMaxEntries); ++i) {
    const auto& entry = (*entries)[i];
    (void)tv::download::entry_output_path(entry);
    auto reader = tv::download::open_archive_entry(source, entry);
    if (!reader) {
      check(reader.error() == "无法读取压缩项" || reader.error() == "资源包损坏",
            "an entry that cannot be opened is unreadable or damaged");
      continue;
    }
    std::size_t total = 0;
    while (total < kMaxEntryOutput) {
      const auto count = reader->read(std::span(buffer).first(std::min(buffer.size(), kMaxEntryOutput - total)));
      if (!count) {
        check(count.error() == "解压失败", "damaged data fails as an extraction failure");
        break;
      }
      if (*count == 0) break;
      check(*count <= buffer.size(), "a read fills at most the buffer");
      total += *count;
    }
  }
  return 0;
}
