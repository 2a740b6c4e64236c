#pragma once
// Copies the tool archives delivered in Components/Resources beside the program
// into the offline component cache, verified, under the same names and locks as a
// download, so that the tool preparation downloads nothing for them. Never
// downloads.
#include <expected>
#include <filesystem>
#include <string>

#include "download/manifest.hpp"

namespace tv::download {

[[nodiscard]] std::expected<void, std::string> stage_delivered_components(const std::filesystem::path& program_folder,
                                                                         const std::filesystem::path& data_directory,
                                                                         const ReleaseManifest& verified_manifest);

}  // namespace tv::download
