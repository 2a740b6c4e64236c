#pragma once
// Unpacking a component archive into a new directory: refused by its entry count,
// its declared sizes and the free space before any file is written, unpacked into a
// temporary directory beside the target and moved into place in one rename. After
// a failure the temporary directory is gone and the target absent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tv::download {

// `limit` is the largest total of declared uncompressed sizes the archive may have.
// The error is the user-facing text.
[[nodiscard]] std::expected<void, std::string> extract_component_archive(const std::filesystem::path& archive,
                                                                         const std::filesystem::path& target,
                                                                         std::uint64_t limit);

}  // namespace tv::download
