#pragma once
// The application's fixed configuration for the shell: identity, the window
// `main`, the page's content security policy, icons, and the embedded page assets.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace tv::app {

inline constexpr std::string_view product_name = "Tessarin Velowyn";
inline constexpr std::string_view product_version = "0.1.10";
inline constexpr std::string_view product_identifier = "com.tessarin.velowyn";

// "https://host[:port]" of an https base URL (its path dropped); throws
// std::invalid_argument for anything else.
[[nodiscard]] std::string https_origin(std::string_view base_url);

// The eight directives of the page's policy, with the two relay hosts in connect-src.
[[nodiscard]] std::string content_security_policy();

// Builds the whole context around `asset_table`. It has no error result: a
// built-in value that does not parse throws, which ends the calling thread.
[[nodiscard]] tv::shell::ApplicationContext build_application_context(const tv::shell::EmbeddedAssets& asset_table);

// Generated at build time: the page's asset table (tools/make-asset-table) and the
// default window icon from icons/32x32.png (tools/make-window-icon).
[[nodiscard]] const tv::shell::EmbeddedAssets& embedded_assets();
[[nodiscard]] std::span<const std::uint8_t> window_icon_rgba();
[[nodiscard]] std::uint32_t window_icon_width();
[[nodiscard]] std::uint32_t window_icon_height();

}  // namespace tv::app
