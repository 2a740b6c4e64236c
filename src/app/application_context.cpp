/*
 * Assembles the shell's configuration from built-in values, the generated icon and the caller's
 * asset table. The version is parsed before anything is filled in, and the policy takes its relay
 * origins from the configured base URLs. A bad version, relay URL or icon size leaves as
 * std::invalid_argument, so the caller gets a complete context or none.
 */
#include "app/application_context.hpp"

#include <stdexcept>

#include "config/relay_endpoints.hpp"
#include "shell/csp.hpp"
#include "shell/origins.hpp"

namespace tv::app {

std::string https_origin(std::string_view base_url) {
  constexpr std::string_view scheme = "https://";
  if (!base_url.starts_with(scheme)) throw std::invalid_argument("relay base URL is not https");
  const std::string_view rest = base_url.substr(scheme.size());
  // The authority ends at the first '/', '?' or '#', or at the end of the text: "host:8443/v1"
  // gives "host:8443".
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Text before an '@' would be user information, not the host; an '@' later in the path is not
  // looked at.
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    throw std::invalid_argument("relay base URL has no plain host");
  }
  return std::string(scheme) + std::string(authority);
}

// Relay paths are dropped because a source with a path would limit connect-src to that path.
std::string content_security_policy() {
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data:",
      "connect-src " + std::string(tv::shell::ipc_scheme) + ": " + std::string(tv::shell::ipc_http_origin) + " " +
          https_origin(tv::config::primary_relay_base_url()) + " " +
          https_origin(tv::config::secondary_relay_base_url()),
      "frame-src 'none'",
      "object-src 'none'",
      "base-uri 'self'",
  };
  return tv::shell::join_directives(directives);
}

tv::shell::ApplicationContext build_application_context(const tv::shell::EmbeddedAssets& asset_table) {
  const auto version = tv::shell::parse_semantic_version(product_version);
  if (!version) throw std::invalid_argument("the product version is not a semantic version");

  tv::shell::ApplicationContext context;
  context.product_name = std::string(product_name);
  context.version = std::string(product_version);
  context.identifier = std::string(product_identifier);
  context.package = {std::string(product_name), *version, "", "Tessarin companion for Codex"};

  tv::shell::WindowConfig window;
  window.label = std::string(tv::shell::main_window_label);
  window.page = "companion.html";
  window.title = std::string(product_name);
  window.width = 720;
  window.height = 560;
  window.min_width = 640;
  window.min_height = 500;
  window.centered = true;
  context.windows.push_back(window);

  context.content_security_policy = content_security_policy();
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                          "icons/icon.icns"};
  const auto rgba = window_icon_rgba();
  context.default_window_icon = {{rgba.begin(), rgba.end()}, window_icon_width(), window_icon_height()};
  // Four bytes per pixel, so 32 by 32 needs 4096. Starting from std::size_t keeps the whole
  // product in that type.
  if (context.default_window_icon.rgba.size() != std::size_t{4} * window_icon_width() * window_icon_height()) {
    throw std::invalid_argument("the window icon is damaged");
  }
  context.assets = asset_table;
  return context;
}

}  // namespace tv::app
