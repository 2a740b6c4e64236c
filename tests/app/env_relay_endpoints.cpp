// The test build's relay base URLs, read once from TV_TEST_RELAY_PRIMARY and
// TV_TEST_RELAY_SECONDARY (a local test server); without them, hosts that do not
// exist. Linked into the test build of the program in place of the product's.
#include <cstdlib>
#include <string>

#include "config/relay_endpoints.hpp"

namespace tv::config {
namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string_view primary_relay_base_url() {
  static const std::string url = setting("TV_TEST_RELAY_PRIMARY", "https://relay-primary.invalid/v1");
  return url;
}

std::string_view secondary_relay_base_url() {
  static const std::string url = setting("TV_TEST_RELAY_SECONDARY", "https://relay-secondary.invalid/v1");
  return url;
}

}  // namespace tv::config
