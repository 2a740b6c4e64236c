#pragma once
// The test build's relay base URLs and model-list limits, set by a test at run time
// (the local server's address). Linked in place of tv_relay_endpoints and
// tv_model_list_limits.
#include <chrono>
#include <optional>
#include <string>

#include "http/transfer.hpp"

namespace tv::test {

void set_relay_base_urls(std::string primary, std::string secondary);
// Until set, and after a reset, the program's own limits apply.
void set_model_list_limits(http::Limits limits);
// Limits for tests of anything but the limits: a TLS handshake with the test server
// can take many seconds on a busy machine, and must not turn an answer into a
// connection failure or a time-out.
inline constexpr http::Limits ample_model_list_limits{std::chrono::seconds(60), std::nullopt,
                                                       std::chrono::seconds(120)};
void reset_model_list_limits();

}  // namespace tv::test
