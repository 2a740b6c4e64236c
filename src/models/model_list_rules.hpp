#pragma once
// The fixed rules of a model-list call: which relay endpoints a route names, the
// limits of each request, and the user text of each refused status.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::models {

struct RelayEndpoint {
  std::string_view stage;  // "models_primary" or "models_backup"
  std::string base_url;
};

// "primary", "backup" or "auto" (primary, then secondary), exactly; none for any
// other route.
[[nodiscard]] std::optional<std::vector<RelayEndpoint>> route_endpoints(std::string_view route);

// The failure text of a response status; none for 200.
[[nodiscard]] std::optional<std::string_view> status_failure_text(std::uint16_t status);

}  // namespace tv::models
