#pragma once
// A verified copy of Microsoft's Store installer, staged as
// <data directory>\store-installer\MicrosoftStoreInstaller-<sha256>.exe: the copy
// delivered in Components\Store beside the executable when there is one, otherwise
// the download from the maker's web site. Either way it must have the pinned digest
// and Microsoft's signature.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "download/byte_progress.hpp"

namespace tv::download {

struct StagedStoreInstaller {
  std::filesystem::path path;
  std::string sha256;  // the pinned digest, 64 lower-case hexadecimal digits
};

// Blocks the calling thread (the download awaits the network for up to 180 s). The
// error is the user-facing text.
[[nodiscard]] std::expected<StagedStoreInstaller, std::string> acquire_store_installer(
    const std::filesystem::path& data_directory, const ByteProgress& progress);

// The same with the running executable's path given (none: it could not be read).
[[nodiscard]] std::expected<StagedStoreInstaller, std::string> acquire_store_installer_from(
    const std::optional<std::filesystem::path>& executable, const std::filesystem::path& data_directory,
    const ByteProgress& progress);

}  // namespace tv::download
