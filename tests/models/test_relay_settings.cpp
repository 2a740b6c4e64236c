/*
 * Holds the relay addresses and optional limits as process-wide state: tests write it through the
 * setters, and the config and model functions read it on each call. Values last until set again,
 * also across tests.
 */
#include "test_relay_settings.hpp"

#include <optional>

#include "config/relay_endpoints.hpp"
#include "models/model_list_limits.hpp"

namespace {
std::string primary_url = "https://relay-primary.invalid/v1";
std::string secondary_url = "https://relay-secondary.invalid/v1";
std::optional<tv::http::Limits> limits;
}  // namespace

namespace tv::test {
void set_relay_base_urls(std::string primary, std::string secondary) {
  primary_url = std::move(primary);
  secondary_url = std::move(secondary);
}
void set_model_list_limits(http::Limits value) { limits = value; }
void reset_model_list_limits() { limits.reset(); }
}  // namespace tv::test

namespace tv::config {
// The view points into the stored string, so setting new addresses can invalidate it.
std::string_view primary_relay_base_url() { return primary_url; }
std::string_view secondary_relay_base_url() { return secondary_url; }
}  // namespace tv::config

namespace tv::models {
http::Limits model_list_limits() {
  return limits.value_or(http::Limits{model_list_connect_limit, std::nullopt, model_list_total_limit});
}
}  // namespace tv::models
