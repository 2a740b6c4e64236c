#pragma once
// Asks the relay model service which models an API key may use.
#include <expected>
#include <string>
#include <string_view>

#include "models/model_list.hpp"

namespace tv::models {

// Sends GET <base>/models with the key as a bearer token to the endpoints the route
// names ("primary", "backup", "auto"), moving from the primary to the secondary
// endpoint only when no connection to the primary could be made. Logs its steps
// under the current operation; never the key, the URL, a header or the body. The
// error is the user text.
[[nodiscard]] std::expected<ModelList, std::string> list_models(std::string_view api_key, std::string_view route);

}  // namespace tv::models
