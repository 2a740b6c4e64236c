// The zip reader over archives written by Python's zipfile and by the fixture
// writer: names, modes, data and the failures of damaged archives.
#include "download/archive_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixtures.hpp"

namespace tv::download {
namespace {

using test::error_of;
using test::expected_entries;
using test::fixture_bytes;

// The file type bits of a Unix mode. Under this mask 0040000 is a directory, 0100000 a regular
// file and 0120000 a symbolic link.
constexpr std::uint32_t kTypeMask = 0170000;

// Reads an entry whole in pieces of `piece` bytes.
std::expected<std::string, std::string> read_all(ByteSource& source, const ArchiveEntry& entry, std::size_t piece = 4093) {
  auto reader = open_archive_entry(source, entry);
  if (!reader) return std::unexpected(reader.error());
  std::string data;
  std::vector<std::byte> buffer(piece);
  // A count of zero marks the end of the entry. Reading on to that point matters, because a
  // checksum can only be judged once all the data has passed. On an error the data gathered so far
  // is dropped and only the text is returned.
  for (;;) {
    const auto count = reader->read(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return data;
    data.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
}

struct Archive {
  explicit Archive(const std::string& name) : bytes(fixture_bytes(name)), source(bytes) {}
  // Declared before source because members are initialised in declaration order and source is
  // built from these bytes.
  std::vector<std::byte> bytes;
  MemoryByteSource source;
};

TEST(ArchiveReader, ReadsNamesAndDataOfStandardZip64AndCodePageArchives) {
  for (const std::string name : {"standard.zip", "zip64.zip", "names.zip", "streamed.zip"}) {
    SCOPED_TRACE(name);
    Archive archive(name);
    const auto entries = read_archive_directory(archive.source);
    ASSERT_TRUE(entries) << entries.error();
    const auto expected = expected_entries(name);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(entries->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const ArchiveEntry& entry = (*entries)[i];
      EXPECT_EQ(entry.name, expected[i].name);
      EXPECT_EQ(entry.is_directory(), expected[i].directory);
      EXPECT_EQ(entry.size, expected[i].data.size());
      // The data must not depend on the size of the caller's buffer: single bytes, an odd size
      // that fits no power-of-two block, and 1 MiB. Each round opens the entry again and so reads
      // it from its start.
      for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        const auto data = read_all(archive.source, entry, piece);
        ASSERT_TRUE(data) << entry.name << ": " << data.error();
        EXPECT_EQ(*data, expected[i].data) << entry.name;
      }
    }
  }
}

TEST(ArchiveReader, UnixModeFromUnixAttributesDosDirectoryBitOrNone) {
  Archive names("names.zip");
  const auto entries = read_archive_directory(names.source);
  ASSERT_TRUE(entries) << entries.error();
  // An empty result can mean that the entry has no mode or that there is no such entry. The
  // recorded failure tells them apart, so the check on ntfs.txt cannot pass just because the
  // fixture lacks that name.
  const auto mode_of = [&](const std::string& name) -> std::optional<std::uint32_t> {
    for (const auto& e : *entries)
      if (e.name == name) return e.unix_mode();
    ADD_FAILURE() << "no entry " << name;
    return std::nullopt;
  };
  // The assertion comes first because the next line dereferences the optional.
  ASSERT_TRUE(mode_of("dos-dir/"));
  EXPECT_EQ(*mode_of("dos-dir/") & kTypeMask, 0040000u);
  ASSERT_TRUE(mode_of("dos-dir/file.txt"));
  EXPECT_EQ(*mode_of("dos-dir/file.txt") & kTypeMask, 0100000u);
  // 0222 holds the write bits of owner, group and others. A mode of 0444 gives 0 here, while 0644
  // would give 0200.
  EXPECT_EQ(*mode_of("dos-dir/readonly.txt") & 0222u, 0u);
  EXPECT_FALSE(mode_of("ntfs.txt")) << "entries from other systems carry no mode";
  ASSERT_TRUE(mode_of("utf8-中文.txt"));
  EXPECT_EQ(*mode_of("utf8-中文.txt") & kTypeMask, 0100000u);

  Archive link("case-symlink.zip");
  const auto link_entries = read_archive_directory(link.source);
  ASSERT_TRUE(link_entries) << link_entries.error();
  // The link is the second entry. at() throws if the directory holds fewer, where operator[] would
  // be undefined.
  ASSERT_TRUE(link_entries->at(1).unix_mode());
  EXPECT_EQ(*link_entries->at(1).unix_mode() & kTypeMask, 0120000u);
}

TEST(ArchiveReader, ReadsTheLargestDirectoriesWithTheirZip64EndRecords) {
  // Both counts exceed 65535, the most that the 16-bit field of the ordinary end record can hold,
  // so the true count must come from the Zip64 record. The reader takes 100001 entries as well:
  // the limit on their number belongs to extraction, not to reading.
  for (const auto& [name, count] : {std::pair{"count-100000.zip", 100000u}, std::pair{"count-100001.zip", 100001u}}) {
    Archive archive(name);
    const auto entries = read_archive_directory(archive.source);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), count);
    // value_or turns a failed read into a plain mismatch, so the error is not dereferenced.
    // Reading the last entry shows that the offsets hold to the end of the directory.
    EXPECT_EQ(read_all(archive.source, entries->back()).value_or("?"), "last");
  }
}

TEST(ArchiveReader, DamagedDirectoriesReadAsDamaged) {
  // Cut off; a count larger than the records; records left over after the count
  // (two records counted as one, one record counted as none).
  for (const std::string name :
       {"case-truncated.zip", "case-lying-count.zip", "case-count-short.zip", "case-count-zero.zip"}) {
    Archive archive(name);
    const auto entries = read_archive_directory(archive.source);
    ASSERT_FALSE(entries) << name;
    EXPECT_EQ(entries.error(), "资源包损坏");
  }
  // Any archive cut short loses the end record where its comment length puts it.
  const std::vector<std::byte> whole = fixture_bytes("zip64.zip");
  // Tries each length from the empty source up to one byte short of the whole. The full length is
  // left out because that archive is valid.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    MemoryByteSource cut(std::span<const std::byte>(whole).first(length));
    const auto entries = read_archive_directory(cut);
    ASSERT_FALSE(entries) << "cut to " << length;
    EXPECT_EQ(entries.error(), "资源包损坏");
  }
}

TEST(ArchiveReader, EncryptedAndUnknownMethodsFailWhenOpened) {
  for (const std::string name : {"case-encrypted.zip", "case-method-bzip2.zip"}) {
    Archive archive(name);
    const auto entries = read_archive_directory(archive.source);
    // Listing the directory succeeds even though one entry cannot be read. The failure belongs to
    // opening that entry, and its neighbour stays readable.
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_TRUE(open_archive_entry(archive.source, entries->at(0))) << "the plain entry opens";
    const auto reader = open_archive_entry(archive.source, entries->at(1));
    ASSERT_FALSE(reader) << name;
    EXPECT_EQ(reader.error(), "无法读取压缩项");
  }
  // An entry whose data would run past the archive's end, or whose local header is
  // not where the directory says.
  Archive archive("standard.zip");
  auto entries = read_archive_directory(archive.source);
  ASSERT_TRUE(entries);
  ArchiveEntry past_end = entries->at(2);
  // The data starts after a local header, so a size equal to that of the whole archive must reach
  // beyond its end.
  past_end.compressed_size = archive.bytes.size();
  ArchiveEntry moved = entries->at(2);
  // One byte further on, the header signature "PK" no longer lies at the start, so the offset
  // cannot pass for a header.
  moved.local_header_offset += 1;
  for (const ArchiveEntry& bad : {past_end, moved}) {
    const auto reader = open_archive_entry(archive.source, bad);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "无法读取压缩项");
  }
}

TEST(ArchiveReader, ALocalHeaderNamingAnotherEntryIsDamaged) {
  for (const std::string name : {"case-local-name.zip", "case-local-name-longer.zip"}) {
    SCOPED_TRACE(name);
    Archive archive(name);
    const auto entries = read_archive_directory(archive.source);
    ASSERT_TRUE(entries) << entries.error();
    // The names are compared when an entry is opened, not when the directory is read. A difference
    // gives the text for a damaged archive, not the one for an unreadable entry used in the test
    // above.
    EXPECT_TRUE(open_archive_entry(archive.source, entries->at(0))) << "the entry named alike opens";
    const auto reader = open_archive_entry(archive.source, entries->at(1));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "资源包损坏");
  }
}

TEST(ArchiveReader, ChecksumMismatchAndDamagedOrCutStreamsFailTheRead) {
  for (const std::string name : {"case-crc-mismatch.zip", "case-crc-mismatch-stored.zip"}) {
    Archive archive(name);
    const auto entries = read_archive_directory(archive.source);
    ASSERT_TRUE(entries) << entries.error();
    // The entry with the wrong checksum is the last one. read_all goes to the end of the data,
    // which a checksum check needs.
    const auto data = read_all(archive.source, entries->back());
    ASSERT_FALSE(data) << name;
    EXPECT_EQ(data.error(), "解压失败");
  }

  Archive archive("standard.zip");
  const auto entries = read_archive_directory(archive.source);
  ASSERT_TRUE(entries);
  const ArchiveEntry& deflated = entries->at(2);  // tool/bin/tool.exe
  // Method 8 is deflate. Both cases below damage a compressed stream and would prove something
  // else on a stored entry.
  ASSERT_EQ(deflated.method, 8);
  // The stream cut short by its compressed size.
  ArchiveEntry cut = deflated;
  cut.compressed_size /= 2;
  EXPECT_EQ(error_of(read_all(archive.source, cut)), "解压失败");
  // A changed byte in the middle of the compressed data.
  std::vector<std::byte> changed = archive.bytes;
  const std::uint64_t header = deflated.local_header_offset;
  // The data follows the fixed 30 bytes of the local header, the name and the extra field. Their
  // lengths are little-endian 16-bit numbers at offsets 26 and 28. A 17-byte name without an extra
  // field puts the data at header + 47. The lengths are taken from the local header because the
  // extra field in the directory may have another length.
  const std::size_t start = static_cast<std::size_t>(header) + 30 + std::to_integer<std::size_t>(changed[header + 26]) +
                            (std::to_integer<std::size_t>(changed[header + 27]) << 8) +
                            std::to_integer<std::size_t>(changed[header + 28]) +
                            (std::to_integer<std::size_t>(changed[header + 29]) << 8);
  // XOR with a non-zero value changes the byte whatever it was. The length stays the same, so the
  // entry's offset and sizes still fit the changed archive.
  changed[start + deflated.compressed_size / 2] ^= std::byte{0x5a};
  MemoryByteSource changed_source(changed);
  EXPECT_EQ(error_of(read_all(changed_source, deflated)), "解压失败");
}

}  // namespace
}  // namespace tv::download
