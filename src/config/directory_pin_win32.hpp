#pragma once
// Holds every directory from the drive root down to the Codex home open, each
// opened as itself (never through a link) and without delete sharing, so that no
// level can be renamed, deleted or swapped for a junction while a save runs. Paths
// built from the home then lead to the very directories that were checked.
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "diagnostics/io_error.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::config {

class PinnedDirectoryChain {
 public:
  PinnedDirectoryChain() = default;

 private:
  friend struct DirectoryPinner;
  std::vector<diagnostics::win32::UniqueHandle> handles_;
};

struct DirectoryPinFailure {
  std::filesystem::path level;
  // The open or the read through the handle failed; none when the level is not a
  // plain directory (a link, junction or other reparse point, or a file).
  std::optional<diagnostics::IoError> error;
};

[[nodiscard]] std::expected<PinnedDirectoryChain, DirectoryPinFailure> pin_directory_chain(
    const std::filesystem::path& home);

}  // namespace tv::config
