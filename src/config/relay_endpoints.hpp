#pragma once
// The relay model service's two base URLs, fixed when the program is built. Each is
// the HTTPS scheme, the relay host and the path /v1, compared byte for byte.
//
// The product's values are defined in relay_endpoints.cpp; a test build links its
// own definitions instead (the local test server), so the release binary has no
// run-time switch for them.
#include <string_view>

namespace tv::config {

[[nodiscard]] std::string_view primary_relay_base_url();
[[nodiscard]] std::string_view secondary_relay_base_url();

}  // namespace tv::config
