#pragma once
// Our zip reader: the central directory (found through the end record, ZIP64 end
// record and locator included), ZIP64 extra fields, entry names as UTF-8 when an
// entry is marked so and as code page 437 otherwise, the Unix mode, and the stored
// and deflate methods with their CRC-32 checked. Its failures are the texts the
// component extraction shows.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "download/archive_source.hpp"

namespace tv::download {

inline constexpr const char* kArchiveDamaged = "资源包损坏";
inline constexpr const char* kArchiveEntryUnreadable = "无法读取压缩项";
inline constexpr const char* kArchiveExtractionFailed = "解压失败";

struct ArchiveEntry {
  // The name as UTF-8 (decoded from code page 437 unless the UTF-8 flag is set);
  // a NUL in the stored name is kept.
  std::string name;
  // The name's bytes as the central directory stores them; the local header must
  // repeat them.
  std::string stored_name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  // The declared uncompressed size.
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
  // The upper byte of "version made by": 0 for DOS-type systems, 3 for Unix.
  std::uint8_t creator_system = 0;
  std::uint32_t external_attributes = 0;

  // A name ending in "/" or "\".
  [[nodiscard]] bool is_directory() const;
  // The Unix mode: the upper half of the external attributes for entries made on
  // Unix, derived from the directory attribute for entries made on DOS-type systems,
  // none for other systems and for entries without attributes.
  [[nodiscard]] std::optional<std::uint32_t> unix_mode() const;
};

// The entries in central-directory order; "资源包损坏" when the directory cannot be
// found or read, is inconsistent with the archive's length, or its records do not
// fill the declared directory size exactly with the declared number of entries.
[[nodiscard]] std::expected<std::vector<ArchiveEntry>, std::string> read_archive_directory(ByteSource& source);

// The decompressed data of one entry. Reads end at the end of the entry's stream,
// where the CRC-32 of everything read is compared with the entry's.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Up to `out.size()` bytes; 0 only at the end. "解压失败" for damaged data, a cut-off
  // stream, a read failure or a CRC-32 mismatch.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::byte> out);

 private:
  friend std::expected<EntryReader, std::string> open_archive_entry(ByteSource& source, const ArchiveEntry& entry);
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens an entry's data: "无法读取压缩项" for an unreadable local header, data lying
// outside the archive, encryption, or a method other than stored and deflate;
// "资源包损坏" when the local header names the entry otherwise than the directory.
[[nodiscard]] std::expected<EntryReader, std::string> open_archive_entry(ByteSource& source, const ArchiveEntry& entry);

}  // namespace tv::download
