#include "models/model_list_limits.hpp"

namespace tv::models {

// No limit per read of its own: the total limit covers the response and the body.
http::Limits model_list_limits() { return {model_list_connect_limit, std::nullopt, model_list_total_limit}; }

}  // namespace tv::models
