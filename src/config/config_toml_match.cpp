// The conditions under which an existing config.toml selects the relay provider.
#include <toml++/toml.h>

#include "config/connection_inspection.hpp"
#include "config/model_id.hpp"
#include "config/relay_base_url.hpp"
#include "config/toml_nesting.hpp"

namespace tv::config {
namespace {

// A missing node and a value of another type both give false, so callers need no test of their
// own.
bool is_string_equal(const toml::node* node, std::string_view expected) {
  const auto* value = node ? node->as_string() : nullptr;
  return value && value->get() == expected;
}

}  // namespace

std::expected<std::optional<ConfigTomlMatch>, std::string> match_config_toml(std::string_view text) {
  // The TOML library recurses once per level: a text nesting deeper than any
  // configuration does is refused before it is parsed.
  if (toml_nesting(text) != TomlNesting::within) return std::unexpected(std::string(config_toml_invalid_text));
  toml::parse_result parsed = toml::parse(text);
  // The library reports a syntax error in the result here, and the table may be taken only after
  // this test.
  if (!parsed) return std::unexpected(std::string(config_toml_invalid_text));
  const toml::table& top = parsed.table();

  // From here on the text is valid TOML, so a condition that fails means some other setup and
  // gives none, not an error.
  if (!is_string_equal(top.get("model_provider"), provider_id)) return std::nullopt;
  // Presence alone ends the match, whatever the value.
  if (top.contains("profile")) return std::nullopt;
  const auto* model = top.get_as<std::string>("model");
  if (!model || !valid_model_id(model->get())) return std::nullopt;
  const auto* providers = top.get_as<toml::table>("model_providers");
  if (!providers || !providers->contains(provider_id)) return std::nullopt;
  const auto* provider = providers->get_as<toml::table>(provider_id);
  if (!provider) return std::nullopt;
  const auto* base_url = provider->get_as<std::string>("base_url");
  if (!base_url || !is_relay_base_url(base_url->get())) return std::nullopt;
  // Only a real boolean counts: the string "true" gives a null pointer here and no match.
  const auto* requires_auth = provider->get_as<bool>("requires_openai_auth");
  if (!requires_auth || !requires_auth->get()) return std::nullopt;
  if (!is_string_equal(provider->get("wire_api"), "responses")) return std::nullopt;
  // Again presence decides: even env_key = "" rules the provider out.
  for (std::string_view key : {"env_key", "auth", "experimental_bearer_token"})
    if (provider->contains(key)) return std::nullopt;
  if (!is_string_equal(top.get("cli_auth_credentials_store"), "file")) return std::nullopt;

  // The strings are copied because the nodes belong to `parsed`, which goes when this returns.
  return ConfigTomlMatch{model->get(), base_url->get()};
}

}  // namespace tv::config
