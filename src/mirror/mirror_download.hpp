#pragma once
// The official Codex package from the package mirror, resumable across runs: an
// interrupted transfer keeps its partial file and the server's strong ETag, and the
// next run asks for the rest with Range guarded by If-Range. A finished download is
// hashed, moved to "codex-<sha256>.msix" and recorded as complete, so later runs
// reuse it without touching the network. All files lie in `installers`.
#include <expected>
#include <filesystem>
#include <string>

#include "download/byte_progress.hpp"

namespace tv::mirror {

// Blocks the calling thread for the whole transfer. Holds codex-mirror.lock
// (tried once) until it returns. The error is the user-facing text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_from_mirror(
    const std::filesystem::path& data_directory, const download::ByteProgress& progress);

}  // namespace tv::mirror
