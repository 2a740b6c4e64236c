#pragma once
// The time limits of one model-list request: 5 s to connect, 15 s in all from sending
// until the whole body has been read.
//
// The product's values are defined in model_list_limits.cpp (library
// tv_model_list_limits); a test build links its own definition instead, so that the
// release binary has no run-time switch for them.
#include <chrono>

#include "http/transfer.hpp"

namespace tv::models {

inline constexpr std::chrono::seconds model_list_connect_limit{5};
inline constexpr std::chrono::seconds model_list_total_limit{15};

[[nodiscard]] http::Limits model_list_limits();

}  // namespace tv::models
