#pragma once
// The pure parts of running system programs: the encoded PowerShell command, the
// quoting of a command line, and the clean-up of captured output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/base64.hpp"

namespace tv::diagnostics {

// Cap on each captured output file while the child runs, and what is read back.
inline constexpr std::uint64_t process_output_cap = 1024 * 1024;
inline constexpr std::size_t process_output_read_limit = 64 * 1024;

// The -EncodedCommand value: the script's UTF-16 code units as little-endian bytes,
// in standard base64.
[[nodiscard]] std::string encode_powershell_script(std::u16string_view script);

// One argument quoted for a Windows command line so that the C runtime's parser
// gives it back unchanged.
[[nodiscard]] std::wstring quote_command_argument(std::wstring_view argument);

// Captured bytes as text: UTF-8 with invalid sequences replaced by U+FFFD, leading
// byte-order marks dropped, then white space trimmed at both ends.
[[nodiscard]] std::string clean_process_output(std::string_view bytes);

}  // namespace tv::diagnostics
