#pragma once
// Where the per-user data lives, where the running program's file lies, the one
// way to obtain a directory below a trusted root, and the check made before
// reading a local file the program did not create.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::diagnostics {

// <LocalAppData>\Tessarin\Velowyn; computed only, nothing is created or checked.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_directory();

// The full path of the running executable; none when the system cannot give it
// (no answer, or a path longer than the longest a Windows path can be).
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

// root joined with `relative` (one or more plain names), created level by level,
// with no link or reparse point anywhere from the drive root down, and proven to
// lie inside the root. Returns the joined path, not its canonical form.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_managed_directory(
    const std::filesystem::path& root, std::wstring_view relative);

// The same walk and checks, but nothing is created: a level that is missing fails
// with "无法检查托管目录".
[[nodiscard]] std::expected<std::filesystem::path, std::string> existing_managed_directory(
    const std::filesystem::path& root, std::wstring_view relative);

enum class ResourceKind { file = 0, directory = 1 };

// Absolute, free of "." and "..", reached through plain directories only, and the
// target itself of the expected kind and not a reparse point.
[[nodiscard]] std::expected<void, std::string> check_resource_path(const std::filesystem::path& path, ResourceKind kind);

}  // namespace tv::diagnostics
