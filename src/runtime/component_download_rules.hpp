#pragma once
// The checks a component download makes before it touches a file: the pinned
// values of the manifest entry, its address, and the names of its cache entry.
#include <cstdint>
#include <expected>
#include <string>

#include "download/manifest.hpp"

namespace tv::runtime {

inline constexpr std::uint64_t max_component_bytes = 8ULL * 1024 * 1024 * 1024;

// id and version non-empty, of ASCII letters, digits, ".", "_" and "-", without
// ".."; bytes in 1 to 8 GiB; sha256 64 hexadecimal digits of either case.
// Otherwise "下载组件名称、大小或哈希无效".
[[nodiscard]] std::expected<void, std::string> check_component_pins(const download::Component& component);

// The address parses ("下载地址无效"), is https and carries no user name,
// password or fragment ("下载地址必须使用安全连接且不含凭据"); a query is allowed.
[[nodiscard]] std::expected<void, std::string> check_component_url(const std::string& url);

// "<id>-<version>-<sha256>", the digest as the manifest writes it.
[[nodiscard]] std::string component_cache_name(const download::Component& component);

}  // namespace tv::runtime
