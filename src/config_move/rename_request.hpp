#pragma once
// The request buffer of a rename by handle (FILE_RENAME_INFORMATION on 64-bit
// Windows): never replace, no root directory, the new final name in UTF-16LE.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tv::config_move {

inline constexpr std::size_t rename_request_name_offset = 20;

// Zero-filled, little-endian; length 20 plus the name's bytes, at least 24.
[[nodiscard]] std::vector<unsigned char> rename_request_buffer(std::u16string_view new_name);

}  // namespace tv::config_move
