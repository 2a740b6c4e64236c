#pragma once
// The PATH for Codex's shell and the user's persistent Path: the verified tool
// directories, composed with the process PATH or merged into the user's Path in
// the registry and into the program's own PATH.
#include <expected>
#include <string>
#include <string_view>

#include "runtime/tool_records.hpp"

namespace tv::runtime {

// The four tools' directories followed by the whole process PATH; the id of the
// first tool not found followed by " 工具能力不可用，请重新准备环境".
[[nodiscard]] std::expected<std::wstring, std::string> compose_tool_path(const ToolPaths& record);

// The four tools' directories alone, as one PATH value.
[[nodiscard]] std::expected<std::wstring, std::string> verified_tool_directories(const ToolPaths& record);

// Appends the directories that are missing to the current user's Path (kept as
// its type, REG_EXPAND_SZ when new) and to the process PATH, then tells other
// programs that the environment changed. Nothing is removed or reordered.
[[nodiscard]] std::expected<void, std::string> update_user_path(std::wstring_view directories);

// One record of the stage `persistent_tool_path` with the outcome.
void log_persistent_tool_path(std::string_view outcome);

// The registry key, below HKEY_CURRENT_USER, that holds the user's environment;
// "Environment" in the program, a key of their own in the tests.
[[nodiscard]] std::wstring_view user_environment_key();

}  // namespace tv::runtime
