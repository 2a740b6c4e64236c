/*
 * Feeds the caller's handle through one reused heap buffer into a running SHA-256 until a
 * successful read of zero bytes marks the end; the handle is left open.
 */
#include "download/file_hash.hpp"

#include <memory>

#include "download/crypto.hpp"

namespace tv::download {

std::expected<std::string, DWORD> hash_open_file(HANDLE file) {
  Sha256 digest;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hash_read_size);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.get(), hash_read_size, &read, nullptr)) return std::unexpected(GetLastError());
    if (read == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.get(), read));
  }
  return digest.hex_digest();
}

}  // namespace tv::download
