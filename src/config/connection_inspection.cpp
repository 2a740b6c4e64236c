/*
 * Matches config.toml, then auth.json, and joins the two results. Each read and each match has
 * three outcomes: an error is passed on, an empty optional ends the inspection as no connection,
 * and a value leads to the next step.
 */
#include "config/connection_inspection.hpp"

namespace tv::config {

std::expected<std::optional<ExistingConnection>, std::string> inspect_connection_with(const ConfigFileReader& read) {
  auto config_text = read(config_file_name);
  if (!config_text) return std::unexpected(config_text.error());
  if (!*config_text) return std::nullopt;
  auto config = match_config_toml(**config_text);
  if (!config) return std::unexpected(config.error());
  if (!*config) return std::nullopt;

  auto auth_text = read(auth_file_name);
  if (!auth_text) return std::unexpected(auth_text.error());
  if (!*auth_text) return std::nullopt;
  auto key = match_auth_json(**auth_text);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::nullopt;

  return ExistingConnection{std::move((*config)->model), std::move((*config)->base_url), std::move(**key)};
}

}  // namespace tv::config
