#pragma once
// What the requesting user's own rights must include for an elevated save to move
// aside, replace or remove an existing file in their Codex home. Rights are Windows
// access masks; the bits used are fixed here so that no Windows header is needed.
#include <cstdint>

namespace tv::installation {

inline constexpr std::uint32_t right_write_data = 0x0002;    // FILE_WRITE_DATA
inline constexpr std::uint32_t right_delete_child = 0x0040;  // FILE_DELETE_CHILD
inline constexpr std::uint32_t right_delete = 0x00010000;    // DELETE

// Write access to the file, and delete access to it or delete-child on its folder.
[[nodiscard]] bool may_replace_file(std::uint32_t on_file, std::uint32_t on_folder);

}  // namespace tv::installation
