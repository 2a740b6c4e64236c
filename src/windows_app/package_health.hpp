#pragma once
// The diagnostics' health report of the packages that matter to Codex for the
// current user: the official Codex package, OpenAI's ChatGPT package and Microsoft
// Store, with version, status, signature kind, development flag and dependencies.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tv::windows_app {

inline constexpr std::size_t package_health_row_limit = 32;

// The health script's standard output (exit code 0) turned into the report: a
// key-sorted object, or the text for a malformed or oversized answer.
[[nodiscard]] std::expected<nlohmann::json, std::string> package_health_report(std::string_view output);

// Runs the health script: the report object or one failure sentence.
[[nodiscard]] std::expected<nlohmann::json, std::string> package_health();

}  // namespace tv::windows_app
