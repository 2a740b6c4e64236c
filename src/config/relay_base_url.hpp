#pragma once
// Accepts a base URL only when its bytes equal the primary or the secondary relay
// base URL: no case folding, no trailing-slash tolerance, no normalisation.
//
// The two constants come from tv_relay_endpoints (or a test's own definitions):
// whoever links tv_config_core also links one of them.
#include <optional>
#include <string>
#include <string_view>

namespace tv::config {

[[nodiscard]] bool is_relay_base_url(std::string_view url);
[[nodiscard]] std::optional<std::string> relay_base_url(const std::optional<std::string>& url);

}  // namespace tv::config
