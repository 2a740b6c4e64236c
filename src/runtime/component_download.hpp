#pragma once
// Brings one pinned component (a tool archive) into the offline component cache in
// `downloads`, resuming an interrupted download where it stopped, and gives the
// path of a cached file whose size and SHA-256 match the manifest.
//
// Cache entry of a component, all in `downloads`: "<id>-<version>-<sha256>" (the
// verified archive), the same name with ".lock" (held during one download; never
// deleted) and with ".partial" (the bytes received so far).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "download/manifest.hpp"
#include "runtime/tool_table.hpp"

namespace tv::runtime {

// Blocks the calling thread while the request is sent and the body arrives. The
// error is the user-facing text; the caller logs it under the tool's stage.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_component(
    const download::Component& component, const std::filesystem::path& downloads, std::string_view tool_id,
    const download::ByteProgress& progress);

}  // namespace tv::runtime
