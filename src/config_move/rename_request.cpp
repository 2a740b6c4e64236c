/*
 * Writes the rename request byte by byte, so that its layout does not depend on the compiler's
 * structure padding or the host's byte order.
 */
#include "config_move/rename_request.hpp"

#include <algorithm>
#include <cstdint>

namespace tv::config_move {

std::vector<unsigned char> rename_request_buffer(std::u16string_view new_name) {
  const std::size_t name_bytes = new_name.size() * 2;
  // Offset 0: ReplaceIfExists (0); 1..7: alignment; 8..15: RootDirectory (none).
  std::vector<unsigned char> buffer(std::max<std::size_t>(rename_request_name_offset + name_bytes, 24), 0);
  const auto length = static_cast<std::uint32_t>(name_bytes);
  // The length field counts bytes of the name, not characters or padding: a one-unit name stores 2
  // although the buffer is 24 bytes.
  for (std::size_t i = 0; i < 4; ++i) buffer[16 + i] = static_cast<unsigned char>((length >> (8 * i)) & 0xFF);
  for (std::size_t i = 0; i < new_name.size(); ++i) {
    buffer[rename_request_name_offset + 2 * i] = static_cast<unsigned char>(new_name[i] & 0xFF);
    buffer[rename_request_name_offset + 2 * i + 1] = static_cast<unsigned char>((new_name[i] >> 8) & 0xFF);
  }
  return buffer;
}

}  // namespace tv::config_move
