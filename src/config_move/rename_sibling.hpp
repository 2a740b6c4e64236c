#pragma once
// Renames one file to a new name in the same directory through a handle of that
// very file, never replacing an existing name; and the paths of a connection save.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/io_error.hpp"
#include "diagnostics/secret_text.hpp"

namespace tv::config_move {

struct SiblingRenameError {
  std::string step;  // the sub-step that failed ("validate_sibling_paths" ... "rename_handle")
  diagnostics::IoError error;
  std::optional<std::int32_t> status;  // NTSTATUS, only for "rename_handle"
};

// With `expected`, the source must hold exactly those bytes; what is read of it for
// the comparison is wiped (the file may be auth.json).
[[nodiscard]] std::expected<void, SiblingRenameError> rename_sibling(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination,
                                                                     std::optional<std::string_view> expected);

// One file of a save. Its contents may be auth.json with the user's key: the entry
// holds them wiped on release, and cannot be copied.
struct ConnectionPlanEntry {
  std::filesystem::path target;
  std::filesystem::path backup;  // "<name>.bak-<token>"
  std::filesystem::path temp;    // "<name>.tmp.<token>"
  diagnostics::SecretText contents;
  bool backed_up = false;
  bool enabled = false;
};

// A file of a save by name and new contents.
struct PlannedFile {
  std::string name;
  diagnostics::SecretText contents;
};

[[nodiscard]] std::vector<ConnectionPlanEntry> plan_connection_files(const std::filesystem::path& home,
                                                                     std::string_view token,
                                                                     std::vector<PlannedFile> files);

}  // namespace tv::config_move
