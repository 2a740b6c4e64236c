#pragma once
// The diagnostics export: the local snapshot (operation log, log context, the
// connection files and their access lists, elevation), the file diagnostics.json
// written whole twice, and the file shown selected in the Windows file manager.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/diagnostics_document.hpp"

namespace tv::diagnostics {

// The `diagnostics` object. Never fails: every problem becomes one of its values.
[[nodiscard]] nlohmann::json diagnostics_snapshot(const std::filesystem::path& data_directory,
                                                  const std::optional<std::filesystem::path>& codex_home);

// {`file`, `facts`} of one connection file (facts null without a Codex home).
[[nodiscard]] nlohmann::json configuration_file_facts(const std::optional<std::filesystem::path>& codex_home,
                                                      std::string_view file_name);

// Writes diagnostics.json into the data directory, shows it, writes it again with
// the reveal's outcome. The failure is a user-facing sentence.
[[nodiscard]] std::expected<DiagnosticsExport, std::string> export_diagnostics(
    const std::filesystem::path& data_directory, const std::optional<std::filesystem::path>& codex_home,
    nlohmann::json document);

// Shows the written file selected in the file manager, waiting for the shell a few
// seconds at most; never fails.
[[nodiscard]] RevealResult reveal_diagnostics_file(const std::filesystem::path& path);

}  // namespace tv::diagnostics
