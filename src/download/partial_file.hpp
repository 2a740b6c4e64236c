#pragma once
// The writing side of a download: the file that receives the body (opened for
// appending to what an earlier run left, or emptied to start over), written piece
// by piece and flushed before anyone trusts it, and the free space of the volume
// that is to hold it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "diagnostics/io_error.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::download {

class PartialFile {
 public:
  // Created when missing; with `append` writes go after its current end, otherwise
  // it is emptied first.
  [[nodiscard]] static std::expected<PartialFile, diagnostics::IoError> open(const std::filesystem::path& path,
                                                                            bool append);

  // Writes every byte, repeating short writes; a write that accepts nothing fails.
  // A new file that must not exist yet.
  [[nodiscard]] static std::expected<PartialFile, diagnostics::IoError> create_new(const std::filesystem::path& path);

  [[nodiscard]] std::expected<void, diagnostics::IoError> write_all(std::span<const char> bytes);
  [[nodiscard]] std::expected<void, diagnostics::IoError> flush();
  void close() { handle_.reset(); }

 private:
  explicit PartialFile(diagnostics::win32::UniqueHandle handle) : handle_(std::move(handle)) {}
  diagnostics::win32::UniqueHandle handle_;
};

// A file named ".tmp" and six random letters or digits in `directory`, created new,
// and deleted when the owner goes unless `keep` was called (after it took its final
// name).
class TemporaryFile {
 public:
  [[nodiscard]] static std::optional<TemporaryFile> create(const std::filesystem::path& directory);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] PartialFile& file() { return file_; }
  void keep() { path_.clear(); }

 private:
  TemporaryFile(std::filesystem::path path, PartialFile file) : path_(std::move(path)), file_(std::move(file)) {}
  std::filesystem::path path_;
  PartialFile file_;
};

// The length of the file at `path`, links followed; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> file_length(const std::filesystem::path& path);

// Free space of the volume holding `directory`: its free clusters times the cluster
// size, or the bytes available to the current user (quotas applied).
enum class FreeSpace { free_clusters, available_to_user };
[[nodiscard]] std::expected<std::uint64_t, diagnostics::IoError> free_space(const std::filesystem::path& directory,
                                                                             FreeSpace kind);

// Renames over an existing file in one step (no retry).
[[nodiscard]] std::expected<void, diagnostics::IoError> replace_file(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination);

}  // namespace tv::download
