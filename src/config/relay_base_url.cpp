/*
 * Compares a URL with both relay base URLs and passes a match through unchanged; an absent or
 * different URL gives none.
 */
#include "config/relay_base_url.hpp"

#include "config/relay_endpoints.hpp"

namespace tv::config {

bool is_relay_base_url(std::string_view url) { return url == primary_relay_base_url() || url == secondary_relay_base_url(); }

std::optional<std::string> relay_base_url(const std::optional<std::string>& url) {
  if (url && is_relay_base_url(*url)) return url;
  return std::nullopt;
}

}  // namespace tv::config
