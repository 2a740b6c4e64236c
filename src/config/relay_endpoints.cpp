/*
 * Supplies both relay base URLs as views of string literals, valid throughout the run.
 */
#include "config/relay_endpoints.hpp"

namespace tv::config {

std::string_view primary_relay_base_url() { return "https://api.tessarin.com/v1"; }
std::string_view secondary_relay_base_url() { return "https://api-backup.tessarin.com/v1"; }

}  // namespace tv::config
