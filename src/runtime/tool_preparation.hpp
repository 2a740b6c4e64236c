#pragma once
// Makes Git, Node.js with npm, Python and ripgrep usable: a copy that discovery
// finds is reused; a missing tool is downloaded from the verified manifest,
// installed into a new version directory and activated in `tool-paths.json`, one
// preparation at a time across processes (`runtime-prepare.lock`).
#include <expected>
#include <filesystem>
#include <string>

#include "download/manifest.hpp"
#include "runtime/tool_records.hpp"
#include "runtime/tool_table.hpp"

namespace tv::runtime {

inline constexpr std::wstring_view preparation_lock_name = L"runtime-prepare.lock";

// "另一项工具准备正在运行，请稍后重试".
[[nodiscard]] std::string tool_preparation_busy();

// The tool record at the end of the run, or the first failure's text. Blocks while
// downloads and probes run.
[[nodiscard]] std::expected<ToolPaths, std::string> prepare_managed_tools(const std::filesystem::path& data_directory,
                                                                         const download::ReleaseManifest& manifest,
                                                                         const download::ByteProgress& progress);

}  // namespace tv::runtime
