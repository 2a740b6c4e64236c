/*
 * Answers requests from the embedded asset table. A target loses its query and fragment, the
 * remaining key is looked up exactly, and the entry is inflated anew on each request, since
 * nothing is cached here. Headers then follow from the key's extension, and an .html page also
 * gets the policy extended with its script hashes, so the file table and the hash lists must spell
 * page keys alike. A missing key becomes a 404 and a damaged entry a 500.
 */
#include "shell/assets.hpp"

#include <zlib.h>

#include <limits>

#include "shell/csp.hpp"

namespace tv::shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view path_of(std::string_view target) {
  // With neither character present, find_first_of gives npos and substr keeps the whole target;
  // "/a.js?v=1#x" becomes "/a.js".
  return target.substr(0, target.find_first_of("?#"));
}

}  // namespace

const AssetFile* find_asset(const EmbeddedAssets& assets, std::string_view key) {
  for (const auto& file : assets.files) {
    // The first of duplicate keys wins. The result points into the table's own storage, so it is
    // valid only as long as that is.
    if (file.key == key) return &file;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress_asset(const AssetFile& file) {
  // zlib counts in uLong, which is 32 bits wide on Windows even in 64-bit builds; without this
  // check the casts below could cut a size short.
  if (file.compressed.size() > std::numeric_limits<uLong>::max() || file.size > std::numeric_limits<uLong>::max()) {
    return std::unexpected(std::string("asset too large"));
  }
  std::string bytes(file.size, '\0');
  auto length = static_cast<uLongf>(file.size);
  // A zero-length buffer still needs a valid pointer for zlib.
  unsigned char empty = 0;
  auto* out = file.size == 0 ? &empty : reinterpret_cast<Bytef*>(bytes.data());
  uLongf capacity = file.size == 0 ? 1 : length;
  const int result = ::uncompress(out, &capacity, file.compressed.data(), static_cast<uLong>(file.compressed.size()));
  // uncompress overwrites capacity with the number of bytes produced. A stream that ends early
  // still returns Z_OK, so only the size comparison catches it; one that is too long fails with
  // Z_BUF_ERROR.
  if (result != Z_OK || capacity != file.size) return std::unexpected(std::string("damaged asset ") + std::string(file.key));
  return bytes;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".png", "image/png"}, {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& type : types) {
    // The match is case-sensitive: "/A.PNG" falls through to the generic binary type.
    if (ends_with(key, type.extension)) return type.type;
  }
  return "application/octet-stream";
}

std::vector<std::string> page_script_sources(const EmbeddedAssets& assets, std::string_view page_key) {
  std::vector<std::string> sources(assets.global_script_hashes.begin(), assets.global_script_hashes.end());
  for (const auto& page : assets.inline_script_hashes) {
    // The loop goes on after a match, so several entries for one page all contribute; an unlisted
    // page gets the global hashes alone.
    if (page.page_key == page_key) sources.insert(sources.end(), page.hashes.begin(), page.hashes.end());
  }
  return sources;
}

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view target, std::string_view policy,
                          std::string_view app_origin) {
  const std::string_view key = path_of(target);
  const AssetFile* file = find_asset(assets, key);
  if (!file) return {404, "not found", {{"Content-Type", "text/plain; charset=utf-8"}}};
  auto bytes = decompress_asset(*file);
  if (!bytes) return {500, "damaged asset", {{"Content-Type", "text/plain; charset=utf-8"}}};
  AssetResponse response{200, std::move(*bytes), {}};
  response.headers.emplace_back("Content-Type", std::string(content_type_for(key)));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(app_origin));
  if (ends_with(key, ".html")) {
    const auto sources = page_script_sources(assets, key);
    response.headers.emplace_back("Content-Security-Policy", add_script_sources(policy, sources));
  }
  return response;
}

}  // namespace tv::shell
