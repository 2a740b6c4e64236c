#pragma once
// The managed-path test and the loading of the tool record, on the file system.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/tool_records.hpp"

namespace tv::runtime {

// Whether `path`, which must lie inside `root` through plain names without links or
// reparse points and canonically inside the canonical root, exists; or the failure.
[[nodiscard]] std::expected<bool, std::string> check_managed_tool_path(std::wstring_view root, std::wstring_view path);

// `tool-paths.json` in the data directory, read (at most 2 MiB), parsed and
// validated; an empty record when the file does not exist.
[[nodiscard]] std::expected<ToolPaths, std::string> read_tool_paths(const std::filesystem::path& data_directory);

// The record without the entries whose file is missing or no regular file; the
// first entry that breaks a rule fails the whole record.
[[nodiscard]] std::expected<ToolPaths, std::string> validate_tool_record(const std::filesystem::path& data_directory,
                                                                        ToolPaths record);

// Helpers that the managed-tool files share.
namespace files {

// What the path leads to, links followed.
enum class EntryKind { missing, file, directory };
[[nodiscard]] EntryKind followed_kind(std::wstring_view path);

// The canonical path Windows reports for the file or directory (links resolved,
// in the extended-length form), or none.
[[nodiscard]] std::optional<std::wstring> canonical_path(std::wstring_view path);

// The file's bytes, at most `limit` + 1 of them, so that a caller can tell an
// oversized file; none when the file does not exist, the failure otherwise.
struct ReadFailure {
  bool not_found = false;
};
[[nodiscard]] std::expected<std::string, ReadFailure> read_file_bounded(std::wstring_view path, std::uint64_t limit);

}  // namespace files

}  // namespace tv::runtime
