#pragma once
// The embedded page assets: a table of files compressed at build time, the script
// hash sources of the build output, and what a response of the application's
// origin carries. A file stays compressed until it is requested.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::shell {

struct AssetFile {
  std::string_view key;            // "/" and the path relative to the build output
  std::span<const unsigned char> compressed;  // one zlib (deflate) stream
  std::size_t size = 0;            // bytes once decompressed
};

struct InlineScriptHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const AssetFile> files;
  // "'sha256-<base64>'" of every script file of the build output.
  std::span<const std::string_view> global_script_hashes;
  // Per HTML page, the hash sources of its inline scripts.
  std::span<const InlineScriptHashes> inline_script_hashes;
};

// The entry stored under exactly `key`, or null.
[[nodiscard]] const AssetFile* find_asset(const EmbeddedAssets& assets, std::string_view key);

// The file's bytes; fails when the stored stream is damaged or of another size.
[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const AssetFile& file);

// "text/html; charset=utf-8", "text/javascript", "text/css", "image/png", ... by extension.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

// The hash sources to add to `script-src` when `page_key` is served: the global
// script hashes, then the page's inline-script hashes.
[[nodiscard]] std::vector<std::string> page_script_sources(const EmbeddedAssets& assets, std::string_view page_key);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct AssetResponse {
  int status = 200;  // 200, 404 (no such key) or 500 (damaged table entry)
  std::string body;
  HeaderList headers;
};

// Answers a request of the application's origin for `target` (path with optional
// query and fragment): the decompressed file with Content-Type,
// Access-Control-Allow-Origin = `app_origin` and, for an HTML page, the
// Content-Security-Policy composed from `policy` and the page's hash sources.
[[nodiscard]] AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view target, std::string_view policy,
                                        std::string_view app_origin);

}  // namespace tv::shell
