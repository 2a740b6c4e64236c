#pragma once
// Composition of the content security policy that the shell serves with a page.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tv::shell {

// Directives joined into one policy text, separated by "; ".
[[nodiscard]] std::string join_directives(std::span<const std::string> directives);

// `policy` with `sources` appended to its `script-src` directive (a directive
// "script-src" is added at the end when the policy has none). Directives are
// separated by "; ".
[[nodiscard]] std::string add_script_sources(std::string_view policy, std::span<const std::string> sources);

// `policy` with the source "http://ipc.localhost" of `connect-src` pinned to
// `port` ("http://ipc.localhost:PORT"), as the loopback host serves it.
[[nodiscard]] std::string pin_ipc_origin(std::string_view policy, std::uint16_t port);

}  // namespace tv::shell
