#pragma once
// The manifest delivered beside the program in Components/Resources/runtime.signed.json.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "download/manifest.hpp"

namespace tv::download {

// The verified delivered manifest; none when the program folder has no
// Components/Resources folder; otherwise the failure text of the first failing
// check (path checks, size from 1 byte to 2 MiB, a read that matches the size,
// then the verification against the built-in copy).
[[nodiscard]] std::expected<std::optional<ReleaseManifest>, std::string> read_delivered_manifest(
    const std::filesystem::path& program_folder);

}  // namespace tv::download
