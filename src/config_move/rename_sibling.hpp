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

namespace tv::config_move {

struct SiblingRenameError {
  std::string step;  // the sub-step that failed ("validate_sibling_paths" ... "rename_handle")
  diagnostics::IoError error;
  std::optional<std::int32_t> status;  // NTSTATUS, only for "rename_handle"
};

[[nodiscard]] std::expected<void, SiblingRenameError> rename_sibling(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination,
                                                                     const std::optional<std::string>& expected);

struct ConnectionPlanEntry {
  std::filesystem::path target;
  std::filesystem::path backup;  // "<name>.bak-<token>"
  std::filesystem::path temp;    // "<name>.tmp.<token>"
  std::string contents;
  bool backed_up = false;
  bool enabled = false;
};

[[nodiscard]] std::vector<ConnectionPlanEntry> plan_connection_files(
    const std::filesystem::path& home, std::string_view token, std::vector<std::pair<std::string, std::string>> files);

}  // namespace tv::config_move
