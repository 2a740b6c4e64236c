#pragma once
// What a component archive may hold: the entry-name rule, the enclosed-name view
// of an entry, the entry types allowed and the running total of declared sizes.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "download/archive_reader.hpp"

namespace tv::download {

// The most entries one component archive may have.
inline constexpr std::uint64_t kMaxArchiveEntries = 100000;

// False when the name holds ":" or "\", or one of its "/"-separated parts ends in a
// space or ".", holds a control character (U+0000-U+001F, U+007F-U+009F), or has a
// DOS device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before its first ".". Text
// that is not UTF-8 is refused too.
[[nodiscard]] bool check_archive_entry_name(std::string_view name);

// The enclosed view of a name, read as a Windows path: refused when it holds a NUL,
// is rooted, carries a drive or other prefix, or climbs above the top with "..".
[[nodiscard]] bool is_enclosed_entry_name(std::string_view name);

// The checks an entry passes before anything of it is written, in this order: the
// enclosed view ("资源包包含越界路径"), the name rule and the entry's type, which must
// be none, directory or regular file when it carries a Unix mode ("资源包包含不安全的路径或链接").
// The result is the entry's path below the extraction directory, its parts joined
// by "\" (empty for a name with no parts).
[[nodiscard]] std::expected<std::wstring, std::string> entry_output_path(const ArchiveEntry& entry);

// Adds one declared size to a running total: "资源包大小无效" when the total overflows,
// "解压大小超出限制" when it passes the limit.
[[nodiscard]] std::expected<void, std::string> add_declared_size(std::uint64_t& total, std::uint64_t size,
                                                                std::uint64_t limit);

}  // namespace tv::download
