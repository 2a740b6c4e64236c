/*
 * Reads zip archives from a ByteSource: it lists the entries from the central directory and then
 * streams the data of one entry at a time. Listing finds the directory from the archive's tail,
 * loads it whole and walks its records, widening 32-bit fields from ZIP64 extras. Opening an entry
 * takes one of those records, compares it with the local header in front of the data and returns a
 * reader positioned at the first data byte. The reader keeps its position, checksum and zlib
 * stream in a heap-allocated State between calls, and reports a checksum mismatch when it reaches
 * the end of the stream. It holds a plain pointer to the source, so the source must outlive it.
 */
#include "download/archive_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "diagnostics/text_encoding.hpp"

namespace tv::download {
namespace {

// Signatures as u32 reads them: the bytes 50 4b 05 06 in the archive give 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

// Sizes of the fixed parts only; names, extra fields and comments follow them with lengths of
// their own.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The comment length is a 16-bit field, which bounds how far from the end of the archive the end
// record can start.
constexpr std::size_t kMaxCommentSize = 0xffff;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

constexpr std::uint8_t kSystemDos = 0;
constexpr std::uint8_t kSystemUnix = 3;

constexpr std::uint32_t kModeDirectory = 0040000;
constexpr std::uint32_t kModeRegular = 0100000;

// Compressed bytes are fed to zlib in pieces of this size.
constexpr std::size_t kInputChunk = 256 * 1024;

// Little-endian fields of a record held in memory; the caller has checked the bounds.
std::uint16_t u16(std::span<const std::byte> bytes, std::size_t at) {
  // Built byte by byte, so neither the host's byte order nor the alignment of the buffer matters.
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8);
}
std::uint32_t u32(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}
std::uint64_t u64(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(u32(bytes, at)) | static_cast<std::uint64_t>(u32(bytes, at + 4)) << 32;
}

// Code page 437's upper half as Unicode; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCodePage437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Each byte becomes one to three UTF-8 bytes. 0x81 maps to U+00FC, below 0x800, and gives C3 BC;
// 0xB0 maps to U+2591 and gives E2 96 91. Bytes below 0x80, control characters included, pass
// through unchanged.
std::string code_page_437_to_utf8(std::span<const std::byte> raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::byte b : raw) {
    const unsigned c = std::to_integer<unsigned>(b);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const char16_t u = kCodePage437[c - 0x80];  // every one lies in the BMP, above U+007F
    if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    }
    // The last continuation byte is the same for the two-byte and the three-byte form.
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return out;
}

// std::unexpected converts to an std::expected with any value type, so functions with different
// results can share this.
std::unexpected<std::string> damaged() { return std::unexpected(std::string(kArchiveDamaged)); }

struct DirectoryLocation {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Where the records after the directory begin: the directory must end before it.
  std::uint64_t end_limit = 0;
};

// Finds the end record, last in the archive after its comment, and the ZIP64 end
// record when a locator stands right before it.
std::expected<DirectoryLocation, std::string> locate_directory(ByteSource& source) {
  const std::uint64_t archive_size = source.size();
  if (archive_size < kEndSize) return damaged();
  // At most 22 + 65535 = 65557 bytes, enough to hold the end record with the longest possible
  // comment.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, kEndSize + kMaxCommentSize));
  const std::uint64_t tail_offset = archive_size - tail_size;
  std::vector<std::byte> tail(tail_size);
  if (!source.read_at(tail_offset, tail)) return damaged();

  // The record whose comment reaches exactly to the end; scanning backwards finds
  // the real one before any signature bytes that a comment might hold.
  std::optional<std::size_t> found;
  // Starts at the last position where a whole end record fits and goes down to 0 inclusive. The
  // decrement inside the condition keeps the unsigned index from wrapping in the body, and
  // tail_size is at least 22 here, so the start value cannot wrap either.
  for (std::size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
    // With a 10-byte comment the record sits at tail_size - 32, and 32 - 22 = 10 must be the
    // length stored at offset 20.
    if (u32(tail, pos) == kEndSignature && pos + kEndSize + u16(tail, pos + 20) == tail_size) {
      found = pos;
      break;
    }
  }
  if (!found) return damaged();
  const std::span<const std::byte> end(tail.data() + *found, kEndSize);
  const std::uint64_t end_offset = tail_offset + *found;

  DirectoryLocation location;
  std::uint32_t disk = u16(end, 4);
  std::uint32_t directory_disk = u16(end, 6);
  std::uint64_t entries_on_disk = u16(end, 8);
  location.entries = u16(end, 10);
  location.size = u32(end, 12);
  location.offset = u32(end, 16);
  location.end_limit = end_offset;

  // The locator's signature alone selects ZIP64; whether the end record holds all-ones markers is
  // not consulted. Archives too short to hold a locator before the end record skip this step.
  if (end_offset >= kZip64LocatorSize) {
    std::array<std::byte, kZip64LocatorSize> locator{};
    if (!source.read_at(end_offset - kZip64LocatorSize, locator)) return damaged();
    if (u32(locator, 0) == kZip64LocatorSignature) {
      const std::uint32_t zip64_disk = u32(locator, 4);
      const std::uint64_t zip64_offset = u64(locator, 8);
      const std::uint32_t total_disks = u32(locator, 16);
      if (zip64_disk != 0 || total_disks > 1) return damaged();
      const std::uint64_t locator_offset = end_offset - kZip64LocatorSize;
      // The order is tested first so that the subtraction cannot wrap. A gap larger than 56 bytes
      // is accepted, because a ZIP64 end record may carry more data after its fixed part.
      if (zip64_offset > locator_offset || locator_offset - zip64_offset < kZip64EndSize) return damaged();
      std::array<std::byte, kZip64EndSize> zip64{};
      if (!source.read_at(zip64_offset, zip64)) return damaged();
      if (u32(zip64, 0) != kZip64EndSignature) return damaged();
      // The ZIP64 values replace all the narrow ones, and the limit moves down to the ZIP64
      // record, since the directory has to lie before that one now.
      disk = u32(zip64, 16);
      directory_disk = u32(zip64, 20);
      entries_on_disk = u64(zip64, 24);
      location.entries = u64(zip64, 32);
      location.size = u64(zip64, 40);
      location.offset = u64(zip64, 48);
      location.end_limit = zip64_offset;
    }
  }

  // One disk only.
  if (disk != 0 || directory_disk != 0 || entries_on_disk != location.entries) return damaged();
  // Compared by subtraction because offset + size could wrap in 64 bits. Passing this also means
  // that the size does not exceed the archive's length, which bounds the buffer that
  // read_archive_directory allocates.
  if (location.offset > location.end_limit || location.size > location.end_limit - location.offset) return damaged();
  // Every record takes at least its fixed part: a count that cannot fit is a lie.
  if (location.entries > location.size / kCentralSize) return damaged();
  return location;
}

// The ZIP64 extra field supplies, in this order, each value whose 32-bit field (or
// 16-bit disk number) holds the all-ones marker.
bool apply_zip64_extra(std::span<const std::byte> extra, ArchiveEntry& entry, bool need_size, bool need_compressed,
                       bool need_offset, bool need_disk, std::uint32_t& disk) {
  std::size_t at = 0;
  // True from the start when nothing needs widening; the loop still walks the fields then, so an
  // extra field running past its area is rejected either way.
  bool applied = !(need_size || need_compressed || need_offset || need_disk);
  // `at` never passes the end, because each length is checked before it is added, so the
  // subtraction cannot wrap. One to three trailing bytes are too short for a field header and are
  // ignored.
  while (extra.size() - at >= 4) {
    const std::uint16_t id = u16(extra, at);
    const std::size_t length = u16(extra, at + 2);
    at += 4;
    if (length > extra.size() - at) return false;
    // The first ZIP64 field is the one used; further ones are stepped over.
    if (id == kZip64ExtraId && !applied) {
      const std::span<const std::byte> field = extra.subspan(at, length);
      std::size_t pos = 0;
      // Takes the next eight bytes and advances, so a value that is not needed occupies no space:
      // if only the offset is marked, it is read from position 0 of the field.
      const auto take64 = [&](std::uint64_t& value) {
        if (field.size() - pos < 8) return false;
        value = u64(field, pos);
        pos += 8;
        return true;
      };
      if (need_size && !take64(entry.size)) return false;
      if (need_compressed && !take64(entry.compressed_size)) return false;
      if (need_offset && !take64(entry.local_header_offset)) return false;
      if (need_disk) {
        if (field.size() - pos < 4) return false;
        disk = u32(field, pos);
      }
      applied = true;
    }
    at += length;
  }
  // False when a marker was present but no ZIP64 field supplied the real value.
  return applied;
}

}  // namespace

// The emptiness test comes first because back() on an empty string is undefined.
bool ArchiveEntry::is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

std::optional<std::uint32_t> ArchiveEntry::unix_mode() const {
  if (external_attributes == 0) return std::nullopt;
  switch (creator_system) {
    case kSystemUnix:
      // The mode with its file-type bits: 0x81A40000 gives 0x81A4, which is 0100644.
      return external_attributes >> 16;
    case kSystemDos: {
      // The DOS directory attribute (0x10); the read-only attribute (0x01) takes the
      // write permissions away.
      std::uint32_t mode = (external_attributes & 0x10) != 0 ? kModeDirectory | 0775 : kModeRegular | 0664;
      // Read-only turns 0664 into 0444 and 0775 into 0555; the type bits stay.
      if ((external_attributes & 0x01) != 0) mode &= ~std::uint32_t{0222};
      return mode;
    }
    default:
      return std::nullopt;
  }
}

std::expected<std::vector<ArchiveEntry>, std::string> read_archive_directory(ByteSource& source) {
  const auto location = locate_directory(source);
  if (!location) return std::unexpected(location.error());

  std::vector<std::byte> directory(static_cast<std::size_t>(location->size));
  if (!source.read_at(location->offset, directory)) return damaged();
  const std::span<const std::byte> records(directory);

  std::vector<ArchiveEntry> entries;
  entries.reserve(static_cast<std::size_t>(location->entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < location->entries; ++i) {
    // `at` stays within the directory because the variable lengths are checked before it advances.
    // Three 16-bit lengths add up to at most 196605, so their sum cannot overflow.
    if (records.size() - at < kCentralSize || u32(records, at) != kCentralSignature) return damaged();
    const std::span<const std::byte> header = records.subspan(at, kCentralSize);
    const std::size_t name_length = u16(header, 28);
    const std::size_t extra_length = u16(header, 30);
    const std::size_t comment_length = u16(header, 32);
    if (records.size() - at - kCentralSize < name_length + extra_length + comment_length) return damaged();
    const std::span<const std::byte> raw_name = records.subspan(at + kCentralSize, name_length);
    const std::span<const std::byte> extra = records.subspan(at + kCentralSize + name_length, extra_length);

    ArchiveEntry entry;
    entry.creator_system = static_cast<std::uint8_t>(u16(header, 4) >> 8);
    entry.flags = u16(header, 8);
    entry.method = u16(header, 10);
    entry.crc32 = u32(header, 16);
    entry.compressed_size = u32(header, 20);
    entry.size = u32(header, 24);
    // Kept in 32 bits because the ZIP64 field stores a 32-bit disk number in place of the 16-bit
    // one.
    std::uint32_t disk = u16(header, 34);
    entry.external_attributes = u32(header, 38);
    entry.local_header_offset = u32(header, 42);
    // The marker tests are evaluated before the call, on the values as stored, so widening one
    // field cannot affect the decision about another.
    if (!apply_zip64_extra(extra, entry, entry.size == 0xffffffff, entry.compressed_size == 0xffffffff,
                           entry.local_header_offset == 0xffffffff, disk == 0xffff, disk))
      return damaged();
    // Has to follow the ZIP64 step: a stored 0xffff is a marker whose real value may be 0.
    if (disk != 0) return damaged();

    const std::string_view name_bytes(reinterpret_cast<const char*>(raw_name.data()), raw_name.size());
    entry.name = (entry.flags & kFlagUtf8) != 0 ? diagnostics::utf8_lossy(name_bytes) : code_page_437_to_utf8(raw_name);
    // open_archive_entry compares these raw bytes with the local header, so the comparison does
    // not depend on how the name was decoded.
    entry.stored_name = std::string(name_bytes);
    entries.push_back(std::move(entry));
    at += kCentralSize + name_length + extra_length + comment_length;
  }
  // The declared count must account for the whole directory: records left over
  // mean that the count and the directory disagree about what the archive holds.
  if (at != records.size()) return damaged();
  return entries;
}

// Lives on the heap behind EntryReader's pointer, so moving a reader leaves the z_stream at its
// address; zlib's internal state points back to that stream and would not survive a move.
struct EntryReader::State {
  ByteSource* source = nullptr;
  bool deflate = false;
  bool inflating = false;  // inflateInit2 succeeded: inflateEnd is owed
  // `finished` makes later reads return 0, while `failed` makes them repeat the error.
  bool finished = false;
  bool failed = false;
  std::uint64_t next_offset = 0;
  std::uint64_t remaining_input = 0;
  std::uint32_t expected_crc = 0;
  std::uint32_t crc = 0;
  // Zeroed, which selects zlib's default allocators and gives inflateInit2 the empty input it
  // expects.
  z_stream stream{};
  std::vector<std::byte> input;

  ~State() {
    if (inflating) inflateEnd(&stream);
  }

  std::unexpected<std::string> fail() {
    failed = true;
    return std::unexpected(std::string(kArchiveExtractionFailed));
  }

  // Continues the running CRC, so each piece of output must pass through once and in order. zlib
  // returns the initial value when given a null pointer, which would lose the progress so far;
  // read() turns empty spans away before they get here.
  void checksum(std::span<const std::byte> bytes) {
    crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
  }

  // At the end of the stream: the data read must carry the entry's checksum.
  std::expected<void, std::string> finish() {
    finished = true;
    // After a mismatch both flags are set; read() tests `failed` first, so the error is repeated
    // instead of looking like a normal end.
    if (crc != expected_crc) return fail();
    return {};
  }

  std::expected<std::size_t, std::string> read_stored(std::span<std::byte> out) {
    // With 5000 bytes left and a 4096-byte buffer, the first call returns 4096 and the second 904.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_input));
    if (count > 0) {
      if (!source->read_at(next_offset, out.first(count))) return fail();
      next_offset += count;
      remaining_input -= count;
      checksum(out.first(count));
    }
    // Checked in the call that delivers the last bytes, so on a mismatch the caller gets the error
    // instead of that count. An empty entry arrives here at once with a CRC of 0.
    if (remaining_input == 0) {
      if (auto done = finish(); !done) return std::unexpected(done.error());
    }
    return count;
  }

  std::expected<std::size_t, std::string> read_deflated(std::span<std::byte> out) {
    if (!inflating) {
      // Raw deflate: zip entries carry no zlib header or trailer.
      if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail();
      inflating = true;
      // Sized by the entry when that is smaller: 1000 compressed bytes need a 1000-byte buffer,
      // not 256 KiB. The minimum of 1 keeps the buffer non-empty.
      input.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, std::max<std::uint64_t>(remaining_input, 1))));
    }
    // zlib counts output in uInt, so a larger span is filled only up to that limit and the caller
    // reads on.
    const std::size_t wanted = std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(wanted);
    bool ended = false;
    while (stream.avail_out > 0) {
      // Refilled only once zlib has used everything, since next_in points into this buffer. Input
      // left over when the output fills up stays there for the next call.
      if (stream.avail_in == 0 && remaining_input > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), remaining_input));
        if (!source->read_at(next_offset, std::span(input).first(count))) return fail();
        next_offset += count;
        remaining_input -= count;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(count);
      }
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended = true;
        break;
      }
      // Z_BUF_ERROR with all input used: the stream was cut off before its end.
      if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining_input == 0) return fail();
      // Z_BUF_ERROR only means that no progress was possible; with more input to come, the next
      // round refills and goes on.
      if (status != Z_OK && status != Z_BUF_ERROR) return fail();
    }
    const std::size_t produced = wanted - stream.avail_out;
    checksum(out.first(produced));
    // If the output fills up exactly with the last data byte, zlib may not have reported the end
    // yet. The next call then produces 0 bytes and does the CRC check, so a caller must read until
    // it gets 0 or an error to have the whole entry verified.
    if (ended) {
      if (auto done = finish(); !done) return std::unexpected(done.error());
    }
    return produced;
  }
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
// Defined here, like the moves, because unique_ptr needs the complete State to delete it and the
// header only declares it.
EntryReader::~EntryReader() = default;

std::expected<std::size_t, std::string> EntryReader::read(std::span<std::byte> out) {
  // A moved-from reader has no state and must not be read.
  State& s = *state_;
  if (s.failed) return std::unexpected(std::string(kArchiveExtractionFailed));
  // An empty span gets 0 without touching the stream; 0 means the end only for a non-empty one.
  if (s.finished || out.empty()) return 0;
  return s.deflate ? s.read_deflated(out) : s.read_stored(out);
}

std::expected<EntryReader, std::string> open_archive_entry(ByteSource& source, const ArchiveEntry& entry) {
  const auto unreadable = [] { return std::unexpected(std::string(kArchiveEntryUnreadable)); };
  if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) return unreadable();
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) return unreadable();

  std::array<std::byte, kLocalSize> local{};
  if (!source.read_at(entry.local_header_offset, local) || u32(local, 0) != kLocalSignature) return unreadable();
  const std::size_t local_name_length = u16(local, 26);
  // The lengths come from the local header because its extra field may differ from the
  // directory's. A header at 0 with a 5-byte name and a 28-byte extra field puts the data at 30 +
  // 5 + 28 = 63.
  const std::uint64_t data_offset = entry.local_header_offset + kLocalSize + local_name_length + u16(local, 28);
  const std::uint64_t archive_size = source.size();
  if (data_offset > archive_size || entry.compressed_size > archive_size - data_offset) return unreadable();
  // Both headers must name the same entry: a reader that trusts the other one
  // would write different data under the name that was checked.
  if (local_name_length != entry.stored_name.size()) return damaged();
  std::vector<std::byte> local_name(local_name_length);
  if (!source.read_at(entry.local_header_offset + kLocalSize, local_name)) return unreadable();
  // This form of std::equal takes its length from the first range alone, so the length test above
  // is what keeps it inside stored_name.
  if (!std::equal(local_name.begin(), local_name.end(), entry.stored_name.begin(),
                  [](std::byte a, char b) { return a == static_cast<std::byte>(b); }))
    return damaged();

  auto state = std::make_unique<EntryReader::State>();
  state->source = &source;
  state->next_offset = data_offset;
  // Size and CRC come from the directory, because a local header may leave them zero when the
  // archive was written as a stream.
  state->remaining_input = entry.compressed_size;
  state->expected_crc = entry.crc32;
  // The inflater and its input buffer are made at the first read: an extraction
  // opens every entry once only to check it.
  state->deflate = entry.method == kMethodDeflate;
  return EntryReader(std::move(state));
}

}  // namespace tv::download
