#pragma once
// SHA-256 of an open file, read from its current position to its end in 64 KiB
// pieces; the whole file is never held in memory.
#include <windows.h>

#include <expected>
#include <string>

namespace tv::download {

inline constexpr DWORD hash_read_size = 64 * 1024;

// The digest as 64 lower-case hexadecimal digits, or the error code of the failed read.
[[nodiscard]] std::expected<std::string, DWORD> hash_open_file(HANDLE file);

}  // namespace tv::download
