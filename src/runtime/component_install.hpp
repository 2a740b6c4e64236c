#pragma once
// Installing a verified component archive into a new, never-overwritten version
// directory under `versions\<id>`, with the tool checked inside it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/io_error.hpp"
#include "download/manifest.hpp"
#include "runtime/tool_discovery.hpp"

namespace tv::runtime {

// The most an archive of `bytes` may unpack to: 30 times its size, at most 8 GiB.
[[nodiscard]] std::uint64_t extraction_limit(std::uint64_t bytes);

// A known tool id and a version of ASCII letters, digits, ".", "_" and "-",
// non-empty and without "..".
[[nodiscard]] bool valid_install_name(std::string_view id, std::string_view version);

// `<version>-<16 lower-case hexadecimal digits>`.
[[nodiscard]] std::wstring version_directory_name(std::string_view version, std::uint64_t random);

// The text, after logging it as a failure under the tool's stage.
std::string log_tool_failure(std::string_view id, std::string text);

// "无法启用 {id} 组件版本（系统错误 {code}）", after logging the I/O error under the
// tool's stage.
std::string tool_activation_error(const download::Component& component, const diagnostics::IoError& error);

// The tool's executable inside the new version directory, or the failure text.
[[nodiscard]] std::expected<std::wstring, std::string> install_component(const std::filesystem::path& data_directory,
                                                                        const download::Component& component,
                                                                        const std::filesystem::path& archive,
                                                                        const ToolRunner& runner);

}  // namespace tv::runtime
