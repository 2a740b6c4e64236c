#pragma once
// Random-access bytes of a zip archive: the reader asks for exact ranges, so the
// same code reads a file on disk (the Windows build) and bytes held in memory
// (the host tests and the fuzz targets).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tv::download {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The archive's length in bytes.
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Fills `out` with the bytes at `offset`; false when they cannot all be read.
  [[nodiscard]] virtual bool read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// Bytes the caller keeps alive for the source's lifetime.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::byte> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  [[nodiscard]] bool read_at(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace tv::download
