#pragma once
// Attributes and size of a path, read with or without following a final link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "diagnostics/io_error.hpp"

namespace tv::config {

struct FileMetadata {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
};

inline constexpr std::uint32_t attribute_readonly = 0x1;
inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;

// The entry itself, never what a link points at.
[[nodiscard]] std::expected<FileMetadata, diagnostics::IoError> metadata_of_entry(const std::filesystem::path& path);

// What the path leads to, links followed; none when that cannot be read.
[[nodiscard]] std::optional<FileMetadata> metadata_following_links(const std::filesystem::path& path);

// File or path not found (2, 3).
[[nodiscard]] bool is_not_found(const diagnostics::IoError& error);

}  // namespace tv::config
