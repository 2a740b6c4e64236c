#pragma once
// The test build's relay base URLs and model-list limits, set by a test at run time
// (the local server's address). Linked in place of tv_relay_endpoints and
// tv_model_list_limits.
#include <string>

#include "http/transfer.hpp"

namespace tv::test {

void set_relay_base_urls(std::string primary, std::string secondary);
// Until set, and after a reset, the program's own limits apply.
void set_model_list_limits(http::Limits limits);
void reset_model_list_limits();

}  // namespace tv::test
