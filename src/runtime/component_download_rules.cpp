/*
 * Checks the pinned values and the address of a manifest entry, and builds the entry's cache name.
 * The pins must pass before the name is used as a path, because it joins id, version and digest as
 * they stand; the character checks are what keep path separators out of it.
 */
#include "runtime/component_download_rules.hpp"

#include <algorithm>
#include <string_view>

#include "http/url.hpp"

namespace tv::runtime {
namespace {

// Single dots pass and a pair does not: "1.2.3" is accepted, "1..2" refused.
bool plain_name(std::string_view text) {
  if (text.empty() || text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::expected<void, std::string> check_component_pins(const download::Component& component) {
  // Both size bounds are inclusive, so 1 byte and exactly 8 GiB pass.
  if (!plain_name(component.id) || !plain_name(component.version) || component.bytes < 1 ||
      component.bytes > max_component_bytes || !hex_digest(component.sha256))
    return std::unexpected(std::string("下载组件名称、大小或哈希无效"));
  return {};
}

std::expected<void, std::string> check_component_url(const std::string& url) {
  const auto parsed = http::parse_url(url);
  if (!parsed) return std::unexpected(std::string("下载地址无效"));
  if (!http::is_secure_download_url(*parsed)) return std::unexpected(std::string("下载地址必须使用安全连接且不含凭据"));
  return {};
}

std::string component_cache_name(const download::Component& component) {
  return component.id + "-" + component.version + "-" + component.sha256;
}

}  // namespace tv::runtime
