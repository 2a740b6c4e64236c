/*
 * Maps a route name to an ordered list of relay endpoints, and a response status to its failure
 * text; the two lookups share no state.
 */
#include "models/model_list_rules.hpp"

#include "config/relay_endpoints.hpp"

namespace tv::models {

std::optional<std::vector<RelayEndpoint>> route_endpoints(std::string_view route) {
  const RelayEndpoint primary{"models_primary", std::string(config::primary_relay_base_url())};
  const RelayEndpoint backup{"models_backup", std::string(config::secondary_relay_base_url())};
  if (route == "primary") return std::vector{primary};
  if (route == "backup") return std::vector{backup};
  if (route == "auto") return std::vector{primary, backup};
  return std::nullopt;
}

// Only 200 gives no text: 204, a redirect such as 302 and a 500 all end in the default text.
std::optional<std::string_view> status_failure_text(std::uint16_t status) {
  switch (status) {
    case 200: return std::nullopt;
    case 401: return "API Key 无效，请检查后重新填写";
    case 403: return "当前账户或密钥没有访问权限";
    case 429: return "请求过于频繁，请稍后重试";
    default: return "模型服务暂时不可用，请稍后重试";
  }
}

}  // namespace tv::models
