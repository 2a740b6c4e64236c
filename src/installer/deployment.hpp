#pragma once
// Installation of a verified official Codex package for the current user through
// Windows, in an elevated process: the checks repeated right before it, the
// deployment script, the sentence for each failure and the confirming lookup.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "download/manifest.hpp"

namespace tv::installer {

inline constexpr std::string_view deployed_marker = "DEPLOYED";

// The user's sentence for a deployment script output other than the marker: the
// message of the first known code found in the upper-cased output, followed by
// "（系统错误 0X........）" with the output's first complete code.
[[nodiscard]] std::string classify_deployment_output(std::string_view output);

[[nodiscard]] std::expected<void, std::string> official_deployment(const std::filesystem::path& package,
                                                                   const download::Component& expected);

}  // namespace tv::installer
